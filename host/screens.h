// The system screens as a player sees and answers them: every screen that is
// up (Application::screensUp, alert windows on top) gets a view tree laid out
// for the screen's size in points — an alert (dimmed backdrop, centred box,
// title, message, buttons), the share sheet (picture, items, the activities
// offered, Cancel; a popover at its anchor on a large screen), the recording
// preview (the clip playing through the movie player, "Done") and the
// achievements screen (the player and what was awarded, "Done"). The host
// draws them over the window; taps, keys and the console answer the top one
// through its own path (the alert's action, the sheet dismissed, the
// preview's and the Game Center screen's finish()).
//
// Thread: the host's main thread. Text is measured with the host's font
// engine when it has one (else estimated: nothing is drawn then anyway).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/ui/geometry.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace vz::host {

class VZ_API Screens {
 public:
  Screens();
  ~Screens();
  Screens(const Screens&) = delete;
  Screens& operator=(const Screens&) = delete;

  // Builds the views of the screens that came up (or all again when the
  // screen's size changed) and drops those of screens gone.
  void update(ui::Size screen);
  // The views to draw over the window, back to front (each fills the screen).
  std::vector<std::shared_ptr<ui::View>> views() const;
  bool anyUp() const { return !built_.empty(); }

  // Answers of the top screen; false when no screen is up or it has no such
  // answer. tap: the button titled `title`; cancel: its cancel answer
  // (Escape, the console's dismiss); pressDefault: its default button (Enter).
  bool tap(const std::string& title);
  bool cancel();
  bool pressDefault();
  // A touch at p (points): the top screen takes it (true) when one is up,
  // and a button of it under p is tapped; false when no screen is up.
  bool touch(ui::Point p);
  // The titles of the top screen's buttons, in order (for messages and tests).
  std::vector<std::string> buttonTitles() const;

 // One screen's views and answers (screens.cpp).
  struct Built;

 private:
  Built* top();
  std::vector<std::unique_ptr<Built>> built_;
};

}  // namespace vz::host
