// Cloud synchronisation of BinkController: syncCloudData merges the standard
// user defaults (local) and the cloud key-value store record by record, and
// carries the rating flag "didRate1".
//
// Merges run on the main thread only, like the record writes of the profile
// store, so a merge never reads a record that a script call is rewriting:
// the store's change notification is observed on the main queue, and a call
// from another thread is handed to the main queue.
#include <algorithm>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/ProfileRecord.h"
#include "platform/cloud/cloud.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"

using vz::plist::Dictionary;
using vz::plist::Value;

namespace {

Value member(const Dictionary& d, const std::string& key) {
  auto it = d.find(key);
  return it == d.end() ? Value() : it->second;
}

}  // namespace

void BinkController::syncCloudData() {
  if (!vz::dispatch::isMainThread()) {
    vz::dispatch::async([weak = weakSelf()] {
      if (auto self = weak.lock()) self->syncCloudData();
    });
    return;
  }
  if (settingOffICloud()) return;
  if (isDemoEdition()) return;
  vz::log("syncCloudData");
  std::shared_ptr<vz::cloud::KVStore> store = vz::cloud::defaultStore();
  if (!store) {
    vz::log("icloud store not found");
    return;
  }
  // One reading of the cloud for the whole merge. A store that cannot be read
  // whole (a damaged value was just moved aside) is not taken for an empty one.
  std::optional<Dictionary> cloud = store->dictionaryRepresentation();
  if (!cloud) {
    vz::log("syncCloudData: the cloud store cannot be read now; nothing merged");
    return;
  }

  vz::UserDefaults& local = vz::UserDefaults::standard();
  bool localChanged = false;
  bool cloudChanged = false;
  Dictionary toCloud;
  auto takeCloud = [&](const std::string& key, const Value& v) {
    local.setObject(key, v);
    localChanged = true;
  };
  auto takeLocal = [&](const std::string& key, const Value& v) {
    toCloud.insert_or_assign(key, v);
    cloudChanged = true;
  };
  {
    vz::UserDefaults::Batch batch(local);  // the local side lands in one write

    const Value cloudRate = member(*cloud, "didRate1");
    const Value localRate = local.objectForKey("didRate1");
    if (!cloudRate.isNone() || !localRate.isNone()) {
      if (cloudRate.isNone()) {
        takeLocal("didRate1", localRate);
      } else if (localRate.isNone()) {
        takeCloud("didRate1", cloudRate);
      } else {
        const int32_t c = static_cast<int32_t>(cloudRate.asInteger());
        const int32_t l = static_cast<int32_t>(localRate.asInteger());
        if (c > l) takeCloud("didRate1", cloudRate);
        else if (l > c) takeLocal("didRate1", localRate);
      }
    }

    for (int32_t i = 1; i <= 4; ++i) {
      const std::string key = vzprofile::key(i);
      const Value cloudValue = member(*cloud, key);
      const Value localValue = local.objectForKey(key);
      std::optional<Dictionary> c = vzprofile::record(cloudValue, key);
      std::optional<Dictionary> l = vzprofile::record(localValue, key);
      if (!c && !l) continue;
      if (c && !l) {
        takeCloud(key, cloudValue);
        continue;
      }
      if (l && !c) {
        takeLocal(key, localValue);
        continue;
      }
      // The latest forced reset of either copy outdates everything before it.
      // The barrier lives in the records only: no top-level "cleanSlate" is
      // written (one key for four profiles would hold whichever profile was
      // merged last, nothing reads it, and each write would wake every other
      // device for nothing).
      const double barrier =
          std::max(vzprofile::time(*c, "cleanSlate", key), vzprofile::time(*l, "cleanSlate", key));
      const double cloudUpdated = vzprofile::time(*c, "updated", key);
      const double localUpdated = vzprofile::time(*l, "updated", key);
      if (cloudUpdated < barrier) {
        takeLocal(key, localValue);
        continue;
      }
      if (localUpdated < barrier) {
        takeCloud(key, cloudValue);
        continue;
      }
      // Progress beats recency; equal chapters go to the later change.
      const int32_t cloudChapter = vzprofile::chapter(*c, key).value_or(0);
      const int32_t localChapter = vzprofile::chapter(*l, key).value_or(0);
      if (cloudChapter > localChapter) takeCloud(key, cloudValue);
      else if (localChapter > cloudChapter) takeLocal(key, localValue);
      else if (cloudUpdated > localUpdated) takeCloud(key, cloudValue);
      else if (localUpdated > cloudUpdated) takeLocal(key, localValue);
    }
  }
  if (!toCloud.empty() && !store->setObjects(toCloud))
    vz::log("syncCloudData: the cloud store took no write; the next merge tries again");
  if (cloudChanged) store->synchronize();
  if (localChanged) local.synchronize();
}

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
