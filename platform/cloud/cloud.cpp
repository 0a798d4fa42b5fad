// The process-wide cloud store, locations, the null store and the recording fake.
#include "platform/cloud/cloud.h"
#include "platform/cloud/redis_url.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/defaults/plist_guard.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"
#include "platform/service_slot.h"

namespace vz::cloud {
namespace {

constinit ServiceSlot<KVStore> g_store;

class NullStore : public KVStore {
 public:
  bool hasAccount() override { return false; }
  plist::Value objectForKey(const std::string&) override { return {}; }
  bool setObject(const std::string&, const plist::Value&) override { return false; }
  bool setObjects(const plist::Dictionary&) override { return false; }
  std::optional<plist::Dictionary> dictionaryRepresentation() override { return std::nullopt; }
  bool synchronize() override { return false; }
};

}  // namespace

void KVStore::snapshot(std::function<void(Snapshot)> done) {
  Snapshot s;
  s.hasAccount = hasAccount();
  if (s.hasAccount) s.values = dictionaryRepresentation();
  if (done) done(std::move(s));
}

void KVStore::setObjectsLater(plist::Dictionary changes, bool thenSynchronize, std::function<void(bool)> done) {
  const bool landed = setObjects(changes);
  if (thenSynchronize) synchronize();
  if (done) done(landed);
}

void KVStore::synchronizeLater() { synchronize(); }

std::filesystem::path defaultFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "vuvaziv" / "cloud";
  const char* home = std::getenv("HOME");
  std::filesystem::path base = home && *home ? std::filesystem::path(home) : std::filesystem::temp_directory_path();
  return base / ".local" / "share" / "vuvaziv" / "cloud";
}

std::optional<Location> parseLocation(const std::string& text, std::string* error) {
  Location loc;
  if (text.empty()) {
    loc.folder = defaultFolder();
    return loc;
  }
  if (text == "none") {
    loc.kind = Location::Kind::None;
    return loc;
  }
  if (isRedisURL(text)) {
    if (!parseRedisURL(text, &loc, error)) return std::nullopt;
    return loc;
  }
  if (text.find("://") != std::string::npos) {
    *error = "--cloud takes a folder, redis://HOST:PORT/ACCOUNT or none, not " + redactedLocation(text);
    return std::nullopt;
  }
  std::error_code ec;
  loc.folder = std::filesystem::absolute(text, ec);
  if (ec) loc.folder = text;
  return loc;
}

std::string appScope(const std::string& app) {
  std::string out = app;
  for (char& c : out) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) c = '_';
  }
  if (out == "." || out == "..") out = "_";
  return out;
}

std::shared_ptr<KVStore> makeStore(const Location& location) {
  switch (location.kind) {
    case Location::Kind::None:
      return makeNullStore();
    case Location::Kind::Redis:
      return makeRedisStore(location);
    case Location::Kind::Folder:
      break;
  }
  return makeFolderStore(location.folder, location.account, location.app);
}

std::shared_ptr<KVStore> makeNullStore() { return std::make_shared<NullStore>(); }

std::shared_ptr<KVStore> installedStore() { return g_store.get(); }

std::shared_ptr<KVStore> defaultStore() {
  std::shared_ptr<KVStore> store = installedStore();
  if (store && !store->hasAccount()) return nullptr;
  return store;
}

void setDefaultStore(std::shared_ptr<KVStore> store) { g_store.set(std::move(store)); }

std::optional<plist::Value> parseStoredBytes(const std::string& bytes, std::string* why) {
  plist::LimitCheck check;
  std::optional<plist::Value> value = plist::parseGuarded(bytes, &check);
  if (!value && why) *why = check.reason.empty() ? "not a property list" : check.reason;
  return value;
}

// --- RecordingKVStore ------------------------------------------------------

void RecordingKVStore::wait() const {
  int ms = slowMilliseconds.load();
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool RecordingKVStore::hasAccount() {
  wait();
  return !offline.load();
}

plist::Value RecordingKVStore::objectForKey(const std::string& key) {
  wait();
  std::lock_guard lock(mutex_);
  calls_.push_back({"get", key, {}});
  if (offline.load()) return {};
  auto it = values_.find(key);
  return it == values_.end() ? plist::Value() : it->second;
}

bool RecordingKVStore::setObject(const std::string& key, const plist::Value& value) {
  wait();
  std::lock_guard lock(mutex_);
  calls_.push_back({"set", key, value});
  if (offline.load() || failWrites.load()) return false;
  if (value.isNone())
    values_.erase(key);
  else
    values_[key] = value;
  ++writeCount_;
  return true;
}

bool RecordingKVStore::setObjects(const plist::Dictionary& changes) {
  wait();
  std::lock_guard lock(mutex_);
  calls_.push_back({"sets", "", plist::Value(changes)});
  if (offline.load() || failWrites.load()) return false;
  for (const auto& [key, value] : changes) {
    if (value.isNone())
      values_.erase(key);
    else
      values_[key] = value;
  }
  ++writeCount_;
  return true;
}

std::optional<plist::Dictionary> RecordingKVStore::dictionaryRepresentation() {
  wait();
  std::lock_guard lock(mutex_);
  calls_.push_back({"all", "", {}});
  if (offline.load() || damaged.load()) return std::nullopt;
  return values_;
}

bool RecordingKVStore::synchronize() {
  wait();
  std::lock_guard lock(mutex_);
  calls_.push_back({"sync", "", {}});
  ++synchronizeCount_;
  return !offline.load();
}

void RecordingKVStore::changeExternally(const plist::Dictionary& changes, int reason) {
  plist::Array keys;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : changes) {
      if (value.isNone())
        values_.erase(key);
      else
        values_[key] = value;
      keys.push_back(plist::Value(key));
    }
  }
  plist::Dictionary info{{kChangeReasonKey, plist::Value(reason)}, {kChangedKeysKey, plist::Value(std::move(keys))}};
  const void* self = this;
  if (deliverOnPostingThread.load()) {
    notify::centre().post(kDidChangeExternallyNotification, self, std::move(info));
    return;
  }
  dispatch::globalAsync(
      [self, info = std::move(info)] { notify::centre().post(kDidChangeExternallyNotification, self, info); });
}

std::vector<RecordingKVStore::Call> RecordingKVStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int RecordingKVStore::synchronizeCount() const {
  std::lock_guard lock(mutex_);
  return synchronizeCount_;
}

int RecordingKVStore::writeCount() const {
  std::lock_guard lock(mutex_);
  return writeCount_;
}

plist::Dictionary RecordingKVStore::values() const {
  std::lock_guard lock(mutex_);
  return values_;
}

void RecordingKVStore::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  synchronizeCount_ = 0;
  writeCount_ = 0;
}

}  // namespace vz::cloud
