// Screenshots and sharing of BinkController.
// STAND-IN: they land with the screenshot work; until then nothing is taken or shared.
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"

void BinkController::takeScreenshot(double) {}

void BinkController::cancelScreenshot() {}

void BinkController::downloadScreenshot() {}

void BinkController::shareScreenshotAt(double, double) {}

std::shared_ptr<const vz::ui::Image> BinkController::drawGlToImage() { return nullptr; }
