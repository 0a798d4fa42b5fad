// Achievements entry points of BinkController (the work is Achievements');
// the demo edition reports and shows nothing.
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"

// Has no demo check, unlike submitting and showing, so a demo edition still asks for sign-in.
void BinkController::authenticateLocalUser() { achievements_->authenticateLocalUser(); }

void BinkController::submitAchievement(const std::string& identifier) {
  // The return comes before the work object is reached, so a demo submission neither starts
  // authentication nor touches the cache.
  if (isDemoEdition()) return;
  achievements_->submitAchievement(identifier);
}

void BinkController::showAchievements() {
  if (isDemoEdition()) return;
  achievements_->showAchievements();
}

void BinkController::gameCenterViewControllerDidFinish(const std::shared_ptr<vz::ui::ViewController>& controller) {
  achievements_->gameCenterViewControllerDidFinish(controller);
}

// Gives a copy: a change to it takes effect when it is handed back through
// setEarnedAchievementCache, which replaces the whole map.
std::map<std::string, std::shared_ptr<Achievement>> BinkController::earnedAchievementCache() const {
  return achievements_->earnedAchievementCache();
}

void BinkController::setEarnedAchievementCache(std::map<std::string, std::shared_ptr<Achievement>> cache) {
  achievements_->setEarnedAchievementCache(std::move(cache));
}
