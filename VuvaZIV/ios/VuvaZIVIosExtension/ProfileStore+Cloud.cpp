// The profile store's cloud synchronisation: syncCloudData merges the
// standard user defaults (local) and the cloud key-value store record by
// record, and carries the rating flag "didRate1".
//
// Merges decide on the main thread only, like the record writes of the
// profile store, so a merge never reads a record that a script call is
// rewriting; the cloud is read by a snapshot taken on the store's thread and
// written back there (ProfileStore.h).
#include <algorithm>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/ProfileRecord.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/ProfileStore.h"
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

void ProfileStore::startCloud() {
  // The store posts from its own thread. One main-queue task at a time
  // carries the notices there: a flood of them is a few merges, not thousands.
  cloudObserver_ = vz::notify::centre().observe(
      vz::cloud::kDidChangeExternallyNotification, nullptr, vz::notify::Queue::Posting,
      [this, life = std::weak_ptr<int>(life_), queued = noticeQueued_](const vz::notify::Notification&) {
        if (queued->exchange(true)) return;
        vz::dispatch::async([this, life, queued] {
          queued->store(false);
          if (life.lock()) updateKVStoreItems();
        });
      });
  if (std::shared_ptr<vz::cloud::KVStore> store = vz::cloud::defaultStore()) store->synchronizeLater();
  vz::log("Starting syncCloudData2");
  syncCloudData();
}

void ProfileStore::syncCloudData() {
  if (!vz::dispatch::isMainThread()) {
    vz::dispatch::async([this, life = std::weak_ptr<int>(life_)] {
      if (life.lock()) syncCloudData();
    });
    return;
  }
  if (BinkController::settingOffICloud()) return;
  if (BinkController::isDemoEdition()) return;
  vz::log("syncCloudData");
  // Whether it has an account now is asked with the snapshot, on the store's
  // thread: a server that came back is seen by the first merge after it.
  std::shared_ptr<vz::cloud::KVStore> store = vz::cloud::installedStore();
  if (!store) {
    vz::log("icloud store not found");
    return;
  }
  if (mergeInFlight_) {
    mergeAgain_ = true;  // the snapshot on its way may predate what asked for this one
    return;
  }
  mergeInFlight_ = true;
  // One reading of the cloud for the whole merge, on the store's thread.
  store->snapshot([this, life = std::weak_ptr<int>(life_), store](vz::cloud::Snapshot snapshot) {
    auto decide = [this, life, store, snapshot = std::move(snapshot)]() mutable {
      if (life.lock()) merge(*store, std::move(snapshot));
    };
    if (vz::dispatch::isMainThread()) decide();
    else vz::dispatch::async(std::move(decide));
  });
}

void ProfileStore::merge(vz::cloud::KVStore& store, vz::cloud::Snapshot snapshot) {
  mergeInFlight_ = false;
  if (!snapshot.hasAccount) {
    vz::log("icloud store not found");
  } else if (!snapshot.values) {
    // A store that cannot be read whole (a damaged value was just moved
    // aside) is not taken for an empty one.
    vz::log("syncCloudData: the cloud store cannot be read now; nothing merged");
  } else {
    const Dictionary& cloudValues = *snapshot.values;
    const Dictionary* cloud = &cloudValues;
    vz::UserDefaults& local = vz::UserDefaults::standard();
    bool cloudChanged = false;
    Dictionary toCloud;
    auto takeCloud = [&](const std::string& key, const Value& v) {
      // A value the defaults would not keep (over the reader's limits) changes nothing here.
      if (!local.setObject(key, v))
        vz::log("syncCloudData: %s from the cloud store is over the property-list limits; the local one stays",
                key.c_str());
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
    if (cloudChanged) {
      store.setObjectsLater(std::move(toCloud), true, [](bool landed) {
        if (!landed) vz::log("syncCloudData: the cloud store took no write; the next merge tries again");
      });
    }
    // The local side is on its way to disk already (the defaults' writer).
  }
  if (mergeAgain_) {
    mergeAgain_ = false;
    syncCloudData();
  }
}

void ProfileStore::updateKVStoreItems() {
  if (BinkController::settingOffICloud()) return;
  vz::log("updateKVStoreItems");
  syncCloudData();
}

bool ProfileStore::shouldShowRate(ProfileStore* controller) {
  vz::UserDefaults& defaults = vz::UserDefaults::standard();
  vz::plist::Value rated = defaults.objectForKey("didRate1");
  if (!rated.isNone() && static_cast<int32_t>(rated.asInteger()) != 0) return false;
  defaults.setInteger("didRate1", 1);
  if (controller) controller->syncCloudData();
  return true;
}
