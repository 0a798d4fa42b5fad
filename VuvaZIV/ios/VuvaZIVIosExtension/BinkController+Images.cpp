// Image loading entry points of BinkController (the work is ImageLoader's).
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"

void BinkController::loadImageFor(const std::string& name) { images_->loadImageFor(name); }

std::shared_ptr<LoadedImage> BinkController::getLoadedImageInfo(const std::string& name) {
  return images_->getLoadedImageInfo(name);
}

void BinkController::deleteLoadedImageInfo(const std::string& name) { images_->deleteLoadedImageInfo(name); }
