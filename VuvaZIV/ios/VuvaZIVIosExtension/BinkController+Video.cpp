// The video controller's entry points of BinkController: the video pair does
// the work; the suffix also resets the chapters' priorities and profile 0.
#include <string>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "platform/log.h"

int BinkController::initBink() { return video_.initBink(); }

void BinkController::setVideoSuffix(const std::string& suffix) {
  vz::log("[Bink ObjC] Setting instance Suffix");
  vz::log("%s", suffix.c_str());
  chapters_.setInitialPriorities();
  setProfile(0, 0);
  loadAllProfiles();
}

int BinkController::loadVideo(const std::string& name, const std::string& directory) {
  return video_.loadVideo(name, directory);
}

int BinkController::loadDualVideo(const std::string& name, const std::string& directory) {
  return video_.loadDualVideo(name, directory);
}

void BinkController::toggleDual(int32_t which) { video_.toggleDual(which); }
bool BinkController::nextFrame() { return video_.nextFrame(); }
bool BinkController::gotoFrame(int32_t frame) { return video_.gotoFrame(frame); }
int32_t BinkController::getTotalFrames() { return video_.getTotalFrames(); }
void BinkController::_debugCheckBuffers() { video_.debugCheckBuffers(); }
