// Achievements of BinkController, on the platform's game services
// (platform/games): one authentication per controller, each identifier
// reported once at 100 percent, the achievements screen over the root view.
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/UIViewExt.h"
#include "platform/dispatch/dispatch.h"
#include "platform/games/games.h"
#include "platform/log.h"
#include "platform/ui/application.h"

namespace {

// The view controller that presents system screens: the root view's, found
// through the responder chain; null when the root view or its controller is missing.
std::shared_ptr<vz::ui::ViewController> presentingController(BinkController& c) {
  ViewRef root = c.findCTStandaloneView(vz::ui::Application::shared().keyWindow());
  if (!root) return nullptr;
  return std::dynamic_pointer_cast<vz::ui::ViewController>(uiviewext::parentViewController(root));
}

}  // namespace

void BinkController::authenticateLocalUser() {
  if (didAuthGamecenter) return;
  didAuthGamecenter = true;
  std::shared_ptr<vz::games::Service> gc = vz::games::service();
  vz::log("gc auth: %i", gc->isAuthenticated() ? 1 : 0);
  if (gc->isAuthenticated()) return;
  // The handler reads the service again when it runs (the player may have signed in since).
  gc->setAuthenticateHandler([](std::shared_ptr<vz::ui::ViewController> viewController,
                               std::optional<vz::games::Error>) {
    vz::log("authenticateHandler");
    if (viewController) vz::log("Show GC viewcontroller");
    else if (vz::games::service()->isAuthenticated()) vz::log("localPlayer.isAuthenticated");
    else vz::log("ldisableGameCenter");
  });
}

void BinkController::submitAchievement(const std::string& identifier) {
  if (isDemoEdition()) return;
  vz::log("authenticateLocalUser");
  authenticateLocalUser();
  if (!vz::games::service()->isAuthenticated()) return;
  vz::log("Sending achievement: %s", identifier.c_str());
  if (earnedAchievementCache().count(identifier)) return;
  std::shared_ptr<Achievement> achievement = Achievement::create(identifier);
  if (!achievement) return;
  achievement->setPercentComplete(100.0);
  std::weak_ptr<BinkController> weak = weakSelf();
  vz::games::service()->report({achievement}, [weak, achievement](std::optional<vz::games::Error> error) {
    if (error) {
      vz::log("GKAchievement Error: %s", error->description.c_str());
      return;
    }
    vz::dispatch::async([weak, achievement] {
      std::shared_ptr<BinkController> self = weak.lock();
      if (!self) return;
      auto cache = self->earnedAchievementCache();
      cache[achievement->identifier()] = achievement;
      self->setEarnedAchievementCache(std::move(cache));
    });
  });
}

void BinkController::showAchievements() {
  if (isDemoEdition()) return;
  std::shared_ptr<vz::ui::ViewController> presenter = presentingController(*this);
  if (!presenter) return;
  auto screen = std::make_shared<vz::games::GameCenterViewController>();
  screen->setViewState(vz::games::GameCenterViewController::kViewStateAchievements);
  std::weak_ptr<BinkController> weak = weakSelf();
  screen->setGameCenterDelegate([weak](const std::shared_ptr<vz::games::GameCenterViewController>& controller) {
    if (std::shared_ptr<BinkController> self = weak.lock()) self->gameCenterViewControllerDidFinish(controller);
  });
  presenter->presentViewController(screen, true);
}

void BinkController::gameCenterViewControllerDidFinish(const std::shared_ptr<vz::ui::ViewController>&) {
  std::shared_ptr<vz::ui::ViewController> presenter = presentingController(*this);
  if (presenter) presenter->dismissViewController(true);
}
