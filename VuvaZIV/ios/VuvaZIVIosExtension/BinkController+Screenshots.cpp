// Screenshots and sharing entry points of BinkController (the work is
// Screenshots').
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"

void BinkController::takeScreenshot(double scale) { screenshots_->takeScreenshot(scale); }
void BinkController::cancelScreenshot() { screenshots_->cancelScreenshot(); }
void BinkController::downloadScreenshot() { screenshots_->downloadScreenshot(); }
void BinkController::shareScreenshotAt(double x, double y) { screenshots_->shareScreenshotAt(x, y); }
std::shared_ptr<const vz::ui::Image> BinkController::drawGlToImage() { return screenshots_->drawGlToImage(); }
