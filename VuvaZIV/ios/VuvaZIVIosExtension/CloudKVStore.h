// The iCloud key-value store as the extension sees it (NSUbiquitousKeyValueStore
// defaultStore): a dictionary of property-list values shared with the player's
// other devices, and the notification of changes made elsewhere.
//
// This build has no cloud service: the store is held in memory for the
// process. Thread-safe; observers may be called on any thread.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/defaults/plist_value.h"

class CloudKVStore {
 public:
  static CloudKVStore& defaultStore();

  vz::plist::Value objectForKey(const std::string& key) const;
  void setObject(const std::string& key, vz::plist::Value value);
  void removeObject(const std::string& key);
  // Asks the store to exchange its values with the service; true when it was taken.
  bool synchronize();

  // NSUbiquitousKeyValueStoreDidChangeExternallyNotification observers.
  // Returns a handle (never 0) for removeObserver.
  int addExternalChangeObserver(std::function<void()> observer);
  void removeObserver(int handle);
  // Calls every observer, as a change from another device would.
  void postExternalChange();

  // For tests: what the store has been asked to do so far, and a clean start.
  int observerCount() const;
  int synchronizeCount() const;
  void resetForTesting();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, vz::plist::Value> values_;
  std::map<int, std::function<void()>> observers_;
  int nextHandle_ = 1;
  int synchronizeCount_ = 0;
};
