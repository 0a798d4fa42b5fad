/*
 * Stores the draw rectangle unchecked and builds the focus markers. The markers share one
 * container, created by the first focusAdd and attached to the key window of that moment.
 * focusClear removes them all by dropping it.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/DrawRegion.h"

#include "platform/log.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"

void DrawRegion::setDraw(float nx0, float ny0, float nx1, float ny1) {
  vz::log("[Bink Cpp] set draw: %f, %f, %f, %f", nx0, ny0, nx1, ny1);
  x0_ = nx0;
  y0_ = ny0;
  x1_ = nx1;
  y1_ = ny1;
}

void DrawRegion::focusAdd(const std::string& title, float y, float x, float w, float h) {
  if (!focusContainer_) {
    // Without a key window the container exists in no window, as on the device.
    focusContainer_ = vz::ui::View::create();
    if (auto window = vz::ui::Application::shared().keyWindow()) window->addSubview(focusContainer_);
  }
  // The order swaps here: y 10, x 20 becomes Rect(20, 10, w, h).
  auto marker = vz::ui::Button::create(vz::ui::Rect(x, y, w, h));
  marker->setTitle(title);
  marker->setBackgroundColor(vz::ui::Color::red());
  focusContainer_->addSubview(marker);
}

void DrawRegion::focusClear() {
  if (!focusContainer_) return;
  focusContainer_->removeFromSuperview();
  focusContainer_.reset();
}
