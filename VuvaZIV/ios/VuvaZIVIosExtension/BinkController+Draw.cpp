// Draw region, focus markers and the global alpha of BinkController.
// Thread: the host's main thread; draw() needs the host's GL context current
// and draws into whatever framebuffer is bound.
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/GlobalVars.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/UIViewExt.h"
#include "platform/ui/view.h"

void BinkController::setDraw(float x0, float y0, float x1, float y1) { drawRegion_.setDraw(x0, y0, x1, y1); }

void BinkController::draw() { video_.draw(drawRegion_.x0(), drawRegion_.y0(), drawRegion_.x1(), drawRegion_.y1()); }

void BinkController::focusAdd(const std::string& title, float y, float x, float w, float h) {
  drawRegion_.focusAdd(title, y, x, w, h);
}

void BinkController::focusClear() { drawRegion_.focusClear(); }

void BinkController::setGlobalAlpha(double alpha) {
  firstScreenViews_.applyGlobalAlpha(alpha);
  if (ViewRef root = uiviewext::rootView()) root->setAlpha(alpha);
  movies_->setAlpha(alpha);
  if (ViewRef tv = GlobalVars::getTVControls()) tv->setAlpha(alpha);
}
