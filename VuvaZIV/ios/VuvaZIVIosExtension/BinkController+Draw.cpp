// Draw region, focus markers and the global alpha of BinkController.
// Thread: the host's main thread; draw() needs the host's GL context current
// and draws into whatever framebuffer is bound.
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/GlobalVars.h"
#include "platform/log.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"

void BinkController::setDraw(float nx0, float ny0, float nx1, float ny1) {
  vz::log("[Bink Cpp] set draw: %f, %f, %f, %f", nx0, ny0, nx1, ny1);
  x0 = nx0;
  y0 = ny0;
  x1 = nx1;
  y1 = ny1;
}

void BinkController::draw() {
  BINKTEXTURESET& set = (dualVideoOn == 1 && Bink2) ? TextureSet2 : TextureSet;
  Draw_Bink_textures(&set, x0, y0, x1, y1);
}

void BinkController::focusAdd(const std::string& title, float y, float x, float w, float h) {
  if (!focusContainer) {
    // Without a key window the container exists in no window, as on the device.
    focusContainer = vz::ui::View::create();
    if (auto window = vz::ui::Application::shared().keyWindow()) window->addSubview(focusContainer);
  }
  auto marker = vz::ui::Button::create(vz::ui::Rect(x, y, w, h));
  marker->setTitle(title);
  marker->setBackgroundColor(vz::ui::Color::red());
  focusContainer->addSubview(marker);
}

void BinkController::focusClear() {
  if (!focusContainer) return;
  focusContainer->removeFromSuperview();
  focusContainer.reset();
}

void BinkController::setGlobalAlpha(double alpha) {
  if (alpha >= 1) {
    if (loadingView) {
      loadingView->removeFromSuperview();
      loadingView.reset();
    }
  } else if (alpha < 1 && !firstScreen && !loadingView && showLoadingCircle) {  // not for NaN
    addLoadingCircle();
  }
  if (loadingView) loadingView->setAlpha((1 - alpha - 0.8) * 5);
  if (auto window = vz::ui::Application::shared().keyWindow()) {
    if (ViewRef root = findCTStandaloneView(window)) root->setAlpha(alpha);
  }
  if (videoView) videoView->setAlpha(alpha);
  if (videoMenuButton) videoMenuButton->setAlpha(alpha);
  if (ViewRef tv = GlobalVars::getTVControls()) tv->setAlpha(alpha);
}
