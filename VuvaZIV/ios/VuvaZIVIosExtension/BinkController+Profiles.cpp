// Profile store of BinkController. Erasing the profiles (creation runs it) is
// here now; the other record operations land with the profile work and until
// then give the answers of an empty store.
#include <cstdio>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/CloudKVStore.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log.h"

void BinkController::clearProfiles() {
  vz::UserDefaults& defaults = vz::UserDefaults::standard();
  defaults.setBool("clear_saves", false);
  CloudKVStore& cloud = CloudKVStore::defaultStore();
  for (int i = 1; i <= 4; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "profile_%i", i);
    defaults.removeObject(key);
    cloud.removeObject(key);
  }
}

bool BinkController::setProfile(int32_t, int32_t) { return false; }

void BinkController::forceProfile(int32_t, int32_t) {}

void BinkController::doSave(int32_t, int32_t, const std::string&) {}

std::optional<std::string> BinkController::getResumeData(int32_t, int32_t) { return std::nullopt; }

int32_t BinkController::getProfileChapter(int32_t profile) { return profile <= 0 ? 1 : 0; }

bool BinkController::getProfileManualTip(int32_t) { return true; }

void BinkController::setProfileManualTip(int32_t, int32_t) {}

void BinkController::setSelectedProfile(int32_t profile) {
  vz::UserDefaults::standard().setInteger("selectedProfile", profile);
}

void BinkController::LoadLog(const std::string& text) { vz::log("%s", text.c_str()); }
