/*
 * Signs the player in to the game service, reports achievements and shows their screen. A
 * submission first asks for sign-in, then stops unless the service is already authenticated, so
 * one made before the player has signed in is dropped, not queued, and the caller has to submit it
 * again. The cache takes an identifier once its report has succeeded, which leaves failed ones
 * open to another try.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/Achievements.h"

#include "VuvaZIV/ios/VuvaZIVIosExtension/UIViewExt.h"
#include "platform/dispatch/dispatch.h"
#include "platform/games/games.h"
#include "platform/log.h"
#include "platform/ui/application.h"

void Achievements::authenticateLocalUser() {
  if (didAuthGamecenter_) return;
  // Set before the outcome is known, so a failed sign-in is not started again by later submissions
  // on this object.
  didAuthGamecenter_ = true;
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

void Achievements::submitAchievement(const std::string& identifier) {
  vz::log("authenticateLocalUser");
  authenticateLocalUser();
  if (!vz::games::service()->isAuthenticated()) return;
  vz::log("Sending achievement: %s", identifier.c_str());
  // An identifier enters the cache after the service's answer, so a second submission made before
  // that answer is reported as well.
  if (earnedAchievementCache().count(identifier)) return;
  std::shared_ptr<vz::games::Achievement> achievement = vz::games::Achievement::create(identifier);
  if (!achievement) return;
  achievement->setPercentComplete(100.0);
  std::weak_ptr<Achievements> weak = weak_from_this();
  vz::games::service()->report({achievement}, [weak, achievement](std::optional<vz::games::Error> error) {
    if (error) {
      vz::log("GKAchievement Error: %s", error->description.c_str());
      return;
    }
    // Adding to the cache is a read, a change to a copy and a write back, under two separate
    // locks. Running these steps on the main queue keeps two answers from overwriting each other's
    // entry.
    vz::dispatch::async([weak, achievement] {
      std::shared_ptr<Achievements> self = weak.lock();
      if (!self) return;
      auto cache = self->earnedAchievementCache();
      cache[achievement->identifier()] = achievement;
      self->setEarnedAchievementCache(std::move(cache));
    });
  });
}

void Achievements::showAchievements() {
  std::shared_ptr<vz::ui::ViewController> presenter = uiviewext::presentingController();
  if (!presenter) return;
  auto screen = std::make_shared<vz::games::GameCenterViewController>();
  screen->setViewState(vz::games::GameCenterViewController::kViewStateAchievements);
  std::weak_ptr<Achievements> weak = weak_from_this();
  screen->setGameCenterDelegate([weak](const std::shared_ptr<vz::games::GameCenterViewController>& controller) {
    if (std::shared_ptr<Achievements> self = weak.lock()) self->gameCenterViewControllerDidFinish(controller);
  });
  presenter->presentViewController(screen, true);
}

void Achievements::gameCenterViewControllerDidFinish(const std::shared_ptr<vz::ui::ViewController>&) {
  // Looks the presenter up again because showAchievements keeps no reference to the one it used.
  std::shared_ptr<vz::ui::ViewController> presenter = uiviewext::presentingController();
  if (presenter) presenter->dismissViewController(true);
}

Achievements::Cache Achievements::earnedAchievementCache() const {
  std::lock_guard<std::mutex> lock(achievementLock_);
  return earnedAchievementCache_;
}

void Achievements::setEarnedAchievementCache(Cache cache) {
  std::lock_guard<std::mutex> lock(achievementLock_);
  earnedAchievementCache_ = std::move(cache);
}
