// Movie playback of BinkController; it lands with the movie work.
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"

void BinkController::playAV(const std::string&, double) {}

void BinkController::setShowVideoHome(bool) {}

void BinkController::stopAV() {}

std::shared_ptr<const vz::ui::Image> BinkController::imageWithImage(const std::shared_ptr<const vz::ui::Image>& image,
                                                                    double, double) {
  return image;
}
