// First screen and loading indicator of BinkController. Placeholder bodies;
// the video work replaces them.
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"

void BinkController::startFirstScreen() {}

void BinkController::stopFirstScreen() {}

void BinkController::endFirstScreen() {}

void BinkController::shouldShowLoadingCircle(bool show) { showLoadingCircle = show; }

void BinkController::addLoadingCircle() {}

void BinkController::runSpinAnimationOnView(const ViewRef&, double, double, float) {}
