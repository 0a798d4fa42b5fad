// Draw region, focus markers and global alpha of BinkController. Placeholder
// bodies; the video work replaces them.
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"

void BinkController::setDraw(float nx0, float ny0, float nx1, float ny1) {
  x0 = nx0;
  y0 = ny0;
  x1 = nx1;
  y1 = ny1;
}

void BinkController::draw() {}

void BinkController::focusAdd(const std::string&, float, float, float, float) {}

void BinkController::focusClear() {}

void BinkController::setGlobalAlpha(double) {}
