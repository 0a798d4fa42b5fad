// Movie playback entry points of BinkController (the work is MoviePlayback').
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"

// The name and scale go on unchanged; nothing is checked or remembered here, so repeated calls
// reach MoviePlayback as they come.
void BinkController::playAV(const std::string& name, double uiScale) { movies_->playAV(name, uiScale); }
void BinkController::setShowVideoHome(bool show) { movies_->setShowVideoHome(show); }
void BinkController::stopAV() { movies_->stopAV(); }

std::shared_ptr<const vz::ui::Image> BinkController::imageWithImage(const std::shared_ptr<const vz::ui::Image>& image,
                                                                    double width, double height) {
  // Static, so the scaling uses no state of the current playback.
  return MoviePlayback::imageWithImage(image, width, height);
}
