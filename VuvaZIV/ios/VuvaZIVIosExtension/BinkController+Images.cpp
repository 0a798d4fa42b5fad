// Image loading for the host of BinkController: picture pairs "<name>_RGB.jpg"
// and "<name>_A.jpg" of the bundle, decoded and joined on the global
// concurrent queue (ImageHelper), kept in imagesLoaded on the main thread and
// announced with the status event "LOADED_IMAGE".
//
// A colour image that is missing, truncated or corrupt gives a record of no
// pixels and size 0 x 0. So does an alpha image that is missing, corrupt or
// of another size than the colour image: the record's size always describes
// the pixels it holds, so the scripts never size a BitmapData for pixels that
// are not there.
#include <utility>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/ImageHelper.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"

namespace {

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

void BinkController::loadImageFor(const std::string& name) {
  std::weak_ptr<BinkController> weak = weakSelf();
  vz::dispatch::globalAsync([weak, name] {
    std::shared_ptr<LoadedImage> record = joinPair(name);
    vz::dispatch::async([weak, name, record = std::move(record)] {
      std::shared_ptr<BinkController> self = weak.lock();
      if (!self) return;
      self->imagesLoaded[name] = record;
      FREDispatchStatusEventAsync(self->context, reinterpret_cast<const uint8_t*>("LOADED_IMAGE"),
                                  reinterpret_cast<const uint8_t*>(name.c_str()));
    });
  });
}

std::shared_ptr<LoadedImage> BinkController::getLoadedImageInfo(const std::string& name) {
  auto it = imagesLoaded.find(name);
  return it == imagesLoaded.end() ? nullptr : it->second;
}

void BinkController::deleteLoadedImageInfo(const std::string& name) {
  auto it = imagesLoaded.find(name);
  if (it != imagesLoaded.end() && it->second && !it->second->pixels.empty()) {
    vz::log("releasing existing data for: %s", name.c_str());
  }
  imagesLoaded.erase(name);
}
