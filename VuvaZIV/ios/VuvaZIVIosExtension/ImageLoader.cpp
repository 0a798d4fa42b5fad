/*
 * Loads picture pairs away from the main thread and keeps the joined results by name. A request
 * goes to the global queue, where both files are found, decoded and merged; the finished record
 * then travels to the main queue, which alone writes the map. A failed load takes the same path
 * and also sends the event, so a listener must look at the record's pixels to learn whether there
 * is a picture.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/ImageLoader.h"

#include <utility>

#include "VuvaZIV/ios/VuvaZIVIosExtension/ImageHelper.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"

namespace {

// Never answers null: each failure returns the record in its empty starting state.
std::shared_ptr<LoadedImage> joinPair(const std::string& name) {
  const std::string colourName = name + "_RGB.jpg", alphaName = name + "_A.jpg";
  vz::log("loading: %s", colourName.c_str());
  auto record = std::make_shared<LoadedImage>();
  auto colourPath = ImageHelper::pathForNamedImage(colourName);
  if (!colourPath) {
    vz::log("image: no %s in the bundle", colourName.c_str());
    return record;
  }
  std::optional<DecodedImage> colour = ImageHelper::decodeJPEGFile(*colourPath, false);
  if (!colour) return record;
  std::optional<DecodedImage> alpha;
  if (auto alphaPath = ImageHelper::pathForNamedImage(alphaName)) alpha = ImageHelper::decodeJPEGFile(*alphaPath, true);
  else vz::log("image: no %s in the bundle", alphaName.c_str());
  const int w = colour->width, h = colour->height;
  record->pixels = ImageHelper::convertUIImageToBitmapRGBA8(std::move(*colour), alpha ? &*alpha : nullptr);
  if (!record->pixels.empty()) {
    record->width = w;
    record->height = h;
  }
  return record;
}

}  // namespace

void ImageLoader::loadImageFor(const std::string& name) {
  std::weak_ptr<ImageLoader> weak = weak_from_this();
  vz::dispatch::globalAsync([weak, name] {
    std::shared_ptr<LoadedImage> record = joinPair(name);
    vz::dispatch::async([weak, name, record = std::move(record)] {
      std::shared_ptr<ImageLoader> self = weak.lock();
      if (!self) return;
      // Stored before the event is sent, so a listener that reacts to it finds the record. When
      // loads of one name overlap, the last to arrive here stays.
      self->imagesLoaded_[name] = record;
      FREDispatchStatusEventAsync(self->context_, reinterpret_cast<const uint8_t*>("LOADED_IMAGE"),
                                  reinterpret_cast<const uint8_t*>(name.c_str()));
    });
  });
}

std::shared_ptr<LoadedImage> ImageLoader::getLoadedImageInfo(const std::string& name) const {
  // Uses find because operator[] would insert a null record for an unknown name.
  auto it = imagesLoaded_.find(name);
  return it == imagesLoaded_.end() ? nullptr : it->second;
}

void ImageLoader::deleteLoadedImageInfo(const std::string& name) {
  auto it = imagesLoaded_.find(name);
  if (it != imagesLoaded_.end() && it->second && !it->second->pixels.empty()) {
    vz::log("releasing existing data for: %s", name.c_str());
  }
  // Drops only the map's reference: a caller still holding the record keeps its pixels.
  imagesLoaded_.erase(name);
}
