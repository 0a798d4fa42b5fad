// DrawRegion: where "draw" puts the video (fractions of the viewport, y
// downwards, 0 until "setdraw") and the focus markers, red titled buttons in
// one container on top of the key window.
//
// Thread: the host's main thread. Ownership: the region owns the container;
// "focusClear" takes it out of its window and drops it.
#pragma once

#include <memory>
#include <string>

namespace vz::ui {
class View;
}

class DrawRegion {
 public:
  // Logs "[Bink Cpp] set draw: ..." and keeps the rectangle.
  void setDraw(float x0, float y0, float x1, float y1);
  // Kept on purpose: the keyword order is title, then y before x, width, height.
  // The first marker makes the container (in no window without a key window).
  void focusAdd(const std::string& title, float y, float x, float w, float h);
  void focusClear();

  float x0() const { return x0_; }
  float y0() const { return y0_; }
  float x1() const { return x1_; }
  float y1() const { return y1_; }
  // Null until the first marker, and again after "focusClear".
  const std::shared_ptr<vz::ui::View>& focusContainer() const { return focusContainer_; }

 private:
  float x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
  std::shared_ptr<vz::ui::View> focusContainer_;
};
