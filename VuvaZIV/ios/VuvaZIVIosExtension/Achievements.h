// Achievements: Game Center on the platform's game services (platform/games):
// one authentication per controller, each identifier reported once at 100
// percent (the ones reported are cached), the achievements screen over the
// root view. The demo edition's check is the caller's.
//
// Thread: the operations run on the host's main thread; the service's answers
// come on its own thread and move to the main queue before they touch the
// cache. The cache is an atomic property: guarded by its own lock.
// Ownership: held by a shared pointer (the report's answer and the screen's
// delegate hold it weakly).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vz::games {
class Achievement;
}
namespace vz::ui {
class ViewController;
}

class Achievements : public std::enable_shared_from_this<Achievements> {
 public:
  using Cache = std::map<std::string, std::shared_ptr<vz::games::Achievement>>;

  // Once per object: installs the service's handler when not signed in.
  void authenticateLocalUser();
  // Authenticates first; reports an identifier not yet in the cache.
  void submitAchievement(const std::string& identifier);
  // Presents the achievements screen from the root view's controller.
  void showAchievements();
  // Dismisses the screen (the delegate's answer).
  void gameCenterViewControllerDidFinish(const std::shared_ptr<vz::ui::ViewController>& controller);

  bool didAuthGamecenter() const { return didAuthGamecenter_; }
  Cache earnedAchievementCache() const;
  void setEarnedAchievementCache(Cache cache);

 private:
  bool didAuthGamecenter_ = false;
  mutable std::mutex achievementLock_;
  Cache earnedAchievementCache_;
};
