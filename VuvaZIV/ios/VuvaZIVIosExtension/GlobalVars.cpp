/*
 * Holds one set of process-wide flags behind static getters and setters, so callers share the same
 * values without passing an object around. The menu button handler writes the click flag and
 * answers the application with the exit flag as it stands at the time of the press. Nothing here
 * clears the click flag after a press: a reader has to set it back itself.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/GlobalVars.h"

#include "platform/ui/application.h"

#include "platform/log.h"

namespace {

struct Flags {
  std::shared_ptr<vz::ui::View> tvControls;
  bool mouseStartedDrag = false;
  bool tvMenuClicked = false;
  bool tvMenuShouldExit = true;
  int32_t tvMenuAction = 0;
};

Flags& flags() {
  // Built on the first call, so the accessors work however early they are used.
  static Flags f;
  return f;
}

}  // namespace

std::shared_ptr<vz::ui::View> GlobalVars::getTVControls() { return flags().tvControls; }
void GlobalVars::setTVControls(std::shared_ptr<vz::ui::View> view) { flags().tvControls = std::move(view); }

bool GlobalVars::getMouseStartedDrag() { return flags().mouseStartedDrag; }
void GlobalVars::setMouseStartedDrag(bool dragging) { flags().mouseStartedDrag = dragging; }

bool GlobalVars::getTVMenuClicked() { return flags().tvMenuClicked; }
void GlobalVars::setTVMenuClickled(bool clicked) { flags().tvMenuClicked = clicked; }

bool GlobalVars::getTVMenuShouldExit() { return flags().tvMenuShouldExit; }
void GlobalVars::setTVMenuShouldExit(bool exit) { flags().tvMenuShouldExit = exit; }

int32_t GlobalVars::getTVMenuAction() { return flags().tvMenuAction; }
void GlobalVars::setTVMenuAction(int32_t action) { flags().tvMenuAction = action; }

void GlobalVars::setTVMenuMode(int32_t mode) { vz::log("Global vars, setTVMenuMode: %i", mode); }

// Drops the shared view as well, but leaves an installed menu button handler in place.
void GlobalVars::resetForTesting() { flags() = Flags{}; }

void GlobalVars::installMenuButton() {
  vz::ui::Application::shared().setMenuButtonHandler([] {
    setTVMenuClickled(true);
    return getTVMenuShouldExit();
  });
}

void GlobalVars::removeMenuButton() { vz::ui::Application::shared().setMenuButtonHandler({}); }
