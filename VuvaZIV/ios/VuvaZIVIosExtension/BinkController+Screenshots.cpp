// Screenshots and sharing of BinkController; they land with the screenshot work.
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"

void BinkController::takeScreenshot(double) {}

void BinkController::cancelScreenshot() {}

void BinkController::downloadScreenshot() {}

void BinkController::shareScreenshotAt(double, double) {}

std::shared_ptr<const vz::ui::Image> BinkController::drawGlToImage() { return nullptr; }
