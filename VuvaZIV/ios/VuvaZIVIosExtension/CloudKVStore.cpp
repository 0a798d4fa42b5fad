/*
 * Holds key-value pairs and change observers in memory, with one mutex guarding both, the handle
 * counter and the synchronize count. Storing or removing a value calls no observer; only
 * postExternalChange does, and it gives up the mutex first.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/CloudKVStore.h"

#include <vector>

CloudKVStore& CloudKVStore::defaultStore() {
  static CloudKVStore store;
  return store;
}

vz::plist::Value CloudKVStore::objectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? vz::plist::Value{} : it->second;
}

void CloudKVStore::setObject(const std::string& key, vz::plist::Value value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Storing a none value is a removal, so the map never holds one and objectForKey's none means
  // the key is absent.
  if (value.isNone()) {
    values_.erase(key);
  } else {
    values_[key] = std::move(value);
  }
}

void CloudKVStore::removeObject(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.erase(key);
}

bool CloudKVStore::synchronize() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++synchronizeCount_;
  return true;
}

int CloudKVStore::addExternalChangeObserver(std::function<void()> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  int handle = nextHandle_++;
  observers_[handle] = std::move(observer);
  return handle;
}

void CloudKVStore::removeObserver(int handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.erase(handle);
}

void CloudKVStore::postExternalChange() {
  // Observers are called from a copy, outside the lock, so they may use the store or remove
  // themselves without deadlocking on the non-recursive mutex.
  std::vector<std::function<void()>> toCall;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [handle, observer] : observers_) toCall.push_back(observer);
  }
  for (auto& observer : toCall) observer();
}

int CloudKVStore::observerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(observers_.size());
}

int CloudKVStore::synchronizeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return synchronizeCount_;
}

// nextHandle_ is not reset, so a handle from before cannot remove a newer observer.
void CloudKVStore::resetForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.clear();
  observers_.clear();
  synchronizeCount_ = 0;
}
