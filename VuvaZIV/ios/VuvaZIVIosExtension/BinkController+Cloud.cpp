// Cloud synchronisation of BinkController. The merge lands with the cloud
// work; the rating question is answered here already.
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log.h"

void BinkController::syncCloudData() {}

void BinkController::updateKVStoreItems() {
  if (settingOffICloud()) return;
  vz::log("updateKVStoreItems");
  syncCloudData();
}

bool BinkController::shouldShowRate(BinkController* controller) {
  vz::UserDefaults& defaults = vz::UserDefaults::standard();
  vz::plist::Value rated = defaults.objectForKey("didRate1");
  if (!rated.isNone() && static_cast<int32_t>(rated.asInteger()) != 0) return false;
  defaults.setInteger("didRate1", 1);
  if (controller) controller->syncCloudData();
  return true;
}
