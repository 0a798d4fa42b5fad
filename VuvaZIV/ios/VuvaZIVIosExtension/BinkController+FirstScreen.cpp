// First screen and loading indicator entry points of BinkController (the
// work is FirstScreenViews').
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"

// These calls add no check or state of their own, so any rule on their order is the one
// FirstScreenViews keeps.
void BinkController::startFirstScreen() { firstScreenViews_.startFirstScreen(); }
void BinkController::stopFirstScreen() { firstScreenViews_.stopFirstScreen(); }
void BinkController::endFirstScreen() { firstScreenViews_.endFirstScreen(); }
void BinkController::shouldShowLoadingCircle(bool show) { firstScreenViews_.shouldShowLoadingCircle(show); }
void BinkController::addLoadingCircle() { firstScreenViews_.addLoadingCircle(); }

void BinkController::runSpinAnimationOnView(const ViewRef& view, double duration, double rotations,
                                            float repeatCount) {
  // A static call: it works on the view passed in and does not go through firstScreenViews_.
  FirstScreenViews::runSpinAnimationOnView(view, duration, rotations, repeatCount);
}
