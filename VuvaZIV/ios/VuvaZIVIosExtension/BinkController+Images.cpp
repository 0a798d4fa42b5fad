// Image loading for the host of BinkController. The joining of picture pairs
// lands with the image work; the record lookups are here already.
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "platform/log.h"

void BinkController::loadImageFor(const std::string&) {}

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
