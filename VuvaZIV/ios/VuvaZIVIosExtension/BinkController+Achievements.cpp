// Achievements of BinkController.
// STAND-IN: Game Center lands with the achievements work; until then nothing is reported.
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"

void BinkController::authenticateLocalUser() {}

void BinkController::submitAchievement(const std::string&) {}

void BinkController::showAchievements() {}

void BinkController::gameCenterViewControllerDidFinish(const std::shared_ptr<vz::ui::ViewController>&) {}
