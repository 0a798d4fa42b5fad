// VideoController: the view controller that owns the movie views and from
// which the recording preview is presented. Main thread.
#pragma once
#include "platform/ui/view_controller.h"

class VideoController : public vz::ui::ViewController {
 public:
  VideoController() : vz::ui::ViewController("VideoController") {}
  // Always hidden; logs "Asking VideoController for status bar".
  bool prefersStatusBarHiddenDefault() const override;
  // Light content: the movies are dark.
  StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
};
