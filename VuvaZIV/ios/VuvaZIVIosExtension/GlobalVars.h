// GlobalVars: process-wide input flags passed between the scripts and the
// native input side of a TV device (the remote's menu button, drags).
//
// Thread: read and written on the host's main thread only; no locking.
// The class has class operations only and cannot be instantiated.
#pragma once
#include <cstdint>
#include <memory>

namespace vz::ui {
class View;
}

class GlobalVars {
 public:
  GlobalVars() = delete;

  // The TV control view (faded with the stage); none by default.
  static std::shared_ptr<vz::ui::View> getTVControls();
  static void setTVControls(std::shared_ptr<vz::ui::View> view);

  static bool getMouseStartedDrag();
  static void setMouseStartedDrag(bool dragging);

  // The menu button was pressed and the scripts have not yet taken the press.
  static bool getTVMenuClicked();
  static void setTVMenuClickled(bool clicked);  // kept on purpose: the setter is spelled "Clickled"

  // The menu button leaves the game rather than going to the scripts; true at start.
  static bool getTVMenuShouldExit();
  static void setTVMenuShouldExit(bool exit);

  // A pending menu action for the scripts; 0 is none.
  static int32_t getTVMenuAction();
  static void setTVMenuAction(int32_t action);

  // Logs the mode; stores nothing.
  static void setTVMenuMode(int32_t mode);

  // The native input side: the remote's menu button (the host's Escape, a
  // gamepad's Back or Start) sets tvMenuClicked and leaves the game when
  // tvMenuShouldExit is set. Installed at the extension's start, removed at its end.
  static void installMenuButton();
  static void removeMenuButton();

  // Back to the starting values (for tests).
  static void resetForTesting();
};
