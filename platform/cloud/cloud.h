// The cloud key-value store (NSUbiquitousKeyValueStore defaultStore): a
// dictionary of property-list values shared by the player's devices under one
// account, and the notification of changes that another device made.
//
// Backends, picked by a location (the host's --cloud option or $VZ_CLOUD):
//   DIR                       folder: one binary property list per account,
//                             DIR/<app>/<account>.plist; writes under flock,
//                             landing atomically; other writers seen with inotify
//   redis://HOST:PORT/ACCOUNT redis: the account's values in one hash,
//                             "vuvaziv:kv:<app>:<account>", values as binary
//                             property-list bytes; changes through pub/sub
//                             (redis://[USER]:PASSWORD@HOST:PORT/ACCOUNT with
//                             a password; redis_url.h)
//   redis+sentinel://HOST:PORT[,HOST:PORT...]/MASTER/ACCOUNT
//                             the same on the primary the Sentinels name
//                             MASTER, followed through a failover; a write
//                             counts as done once the primary's replicas
//                             have it (WAIT)
//   none                      no account
// Without a location: the folder backend in $XDG_DATA_HOME/vuvaziv/cloud
// (~/.local/share/vuvaziv/cloud), account "default".
// Like the platform's store, each application (bundle identifier, <app>) has
// a store of its own under an account: a demo edition never touches the full
// game's. An empty app leaves that level out (DIR/<account>.plist).
//
// Thread: every operation may be called from any thread; each is complete
// when it returns (a write has landed in the folder or on the server, or has
// failed, logged). Values are whole: a write replaces the value under its key.
// The main thread never calls the blocking operations of a backend: the host
// installs each backend behind its store thread (makeStoreThread), and the
// main thread uses the non-blocking forms (snapshot, setObjectsLater,
// synchronizeLater) and hasAccount(), which the store thread answers from
// its last reading.
//
// External changes: when another writer (another process, another device)
// changes values, the store posts kDidChangeExternallyNotification through the
// notification centre, from a background thread, with the store as object and
// the user info {kChangeReasonKey: integer reason, kChangedKeysKey: array of
// the changed keys' names}. A store's own writes are never reported to itself.
//
// Faults: a store that cannot reach its account (server down, folder
// unusable) reports hasAccount() false, logged once until it answers again;
// while it is down reads answer None and writes are refused (false), so
// nothing is written from a half-seen state. A stored value that is not a
// property list (a damaged file, a foreign Redis value) is moved aside, logged,
// and never read as if it were empty.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/defaults/plist_value.h"

namespace vz::cloud {

inline constexpr const char* kDidChangeExternallyNotification =
    "NSUbiquitousKeyValueStoreDidChangeExternallyNotification";
inline constexpr const char* kChangeReasonKey = "NSUbiquitousKeyValueStoreChangeReasonKey";
inline constexpr const char* kChangedKeysKey = "NSUbiquitousKeyValueStoreChangedKeysKey";

// Change reasons, as the platform numbers them.
enum ChangeReason : int {
  kServerChange = 0,       // another device wrote
  kInitialSyncChange = 1,  // the store came (back) and its values may all be new
  kQuotaViolationChange = 2,
  kAccountChange = 3,
};

// A reading of the whole store, for a merge.
struct Snapshot {
  bool hasAccount = false;
  std::optional<plist::Dictionary> values;  // nullopt: no account, or it cannot be read whole now
};

class VZ_API KVStore {
 public:
  virtual ~KVStore() = default;

  // Non-blocking forms. Here they run the blocking operations on the calling
  // thread and are done when they return (`done` included); the store thread
  // queues them, in order, on its own thread and runs `done` there, so a
  // snapshot holds every write asked for before it. `done` may be empty.
  virtual void snapshot(std::function<void(Snapshot)> done);
  virtual void setObjectsLater(plist::Dictionary changes, bool thenSynchronize,
                               std::function<void(bool landed)> done = {});
  virtual void synchronizeLater();
  // Nothing asked of the store is still to run or running (any thread). The
  // blocking store is always idle; the store thread is while its queue is empty
  // and no job is under way.
  virtual bool idle() const { return true; }

  // Whether the account can be used now. A store that was down tries again here.
  virtual bool hasAccount() = 0;
  // The value under key; None when absent or unreadable.
  virtual plist::Value objectForKey(const std::string& key) = 0;
  // Writes value under key (None removes the key). false when it did not land.
  virtual bool setObject(const std::string& key, const plist::Value& value) = 0;
  bool removeObjectForKey(const std::string& key) { return setObject(key, plist::Value()); }
  // Several keys in one write (None members remove their key): all land or none.
  virtual bool setObjects(const plist::Dictionary& changes) = 0;
  // Every key and value; nullopt when the store cannot be read whole now (no
  // account, or a damaged value that was just moved aside): a caller must not
  // take that for an empty store.
  virtual std::optional<plist::Dictionary> dictionaryRepresentation() = 0;
  // Exchanges values with the account; true when the store is in step with it.
  virtual bool synchronize() = 0;
};

struct VZ_API RedisEndpoint {
  std::string host;
  int port = 0;
};

// A parsed location.
struct VZ_API Location {
  enum class Kind { Folder, Redis, None } kind = Kind::Folder;
  std::filesystem::path folder;  // Folder
  std::string host;              // Redis: one server (no Sentinels)
  int port = 0;                  // Redis
  std::vector<RedisEndpoint> sentinels;  // Redis behind Sentinel: asked for the primary `master`
  std::string master;
  std::string user, password;  // Redis: from the URL; no password: $VZ_REDIS_PASSWORD. Never logged.
  std::string account = "default";
  std::string app;  // the application's bundle identifier; empty: none
};

// Parses "DIR", "redis://HOST:PORT/ACCOUNT" or "none"; empty text gives the
// default folder. nullopt (and `error`) for a malformed location.
VZ_API std::optional<Location> parseLocation(const std::string& text, std::string* error);
// $XDG_DATA_HOME/vuvaziv/cloud, else ~/.local/share/vuvaziv/cloud.
VZ_API std::filesystem::path defaultFolder();
// Builds the backend for a location (never null: "none" gives the null store).
VZ_API std::shared_ptr<KVStore> makeStore(const Location& location);

// The store thread: `backend` is used from one thread of its own only, in the
// order of the calls. The blocking operations queue their call and wait for
// it; hasAccount() answers the last answer of the backend at once (true until
// the first one) and has it asked again when it was false. Values over the
// property-list limits (plist::checkStoredValue) are refused before they
// reach the backend, logged. Its destruction runs the writes still queued
// (each as long as the backend takes), answers the snapshots not yet taken as
// without an account, and then releases the backend. Not to be called from
// its own `done` callbacks (they run on its thread).
VZ_API std::shared_ptr<KVStore> makeStoreThread(std::shared_ptr<KVStore> backend);

// The process's store, or null when there is none or it has no account now
// (the device's "no iCloud account"). Any thread.
VZ_API std::shared_ptr<KVStore> defaultStore();
// Installs the process's store (null: none). Tests install fakes with it.
VZ_API void setDefaultStore(std::shared_ptr<KVStore> store);
// The installed store even while it has no account (null when none).
VZ_API std::shared_ptr<KVStore> installedStore();

// Backends.
VZ_API std::shared_ptr<KVStore> makeNullStore();  // never has an account
VZ_API std::shared_ptr<KVStore> makeFolderStore(const std::filesystem::path& folder, const std::string& account,
                                                const std::string& app = {});
VZ_API std::shared_ptr<KVStore> makeRedisStore(const std::string& host, int port, const std::string& account,
                                               const std::string& app = {});
// A redis location: one server or the primary behind its Sentinels, with its credentials.
VZ_API std::shared_ptr<KVStore> makeRedisStore(const Location& location);
// The app as a file-name and key part: characters other than letters, digits,
// '.', '_' and '-' become '_'; "." and ".." become "_".
VZ_API std::string appScope(const std::string& app);

// Stored bytes of one value: Apple's binary property list, parsed back with
// the guard the user defaults use (nesting and shared-reference limits).
// nullopt: not a property list, or over a limit (`why` says which).
VZ_API std::optional<plist::Value> parseStoredBytes(const std::string& bytes, std::string* why = nullptr);

// Test backend: values in memory; records every call; fault options; posts
// the external-change notification on a worker thread (the global queue)
// unless deliverOnPostingThread is set.
class VZ_API RecordingKVStore : public KVStore {
 public:
  struct Call {
    std::string op;  // "get", "set", "sets", "all", "sync"
    std::string key;
    plist::Value value;
  };

  // Fault options.
  std::atomic<bool> offline{false};        // hasAccount false; reads None, writes refused
  std::atomic<bool> damaged{false};        // dictionaryRepresentation answers nullopt
  std::atomic<bool> failWrites{false};     // writes answer false and store nothing
  std::atomic<int> slowMilliseconds{0};    // every call waits this long first
  std::atomic<bool> deliverOnPostingThread{false};

  bool hasAccount() override;
  plist::Value objectForKey(const std::string& key) override;
  bool setObject(const std::string& key, const plist::Value& value) override;
  bool setObjects(const plist::Dictionary& changes) override;
  std::optional<plist::Dictionary> dictionaryRepresentation() override;
  bool synchronize() override;

  // Another device's write: applies changes (None removes) and posts the
  // notification with their keys.
  void changeExternally(const plist::Dictionary& changes, int reason = kServerChange);

  std::vector<Call> calls() const;
  int synchronizeCount() const;
  int writeCount() const;  // set / sets calls that landed
  plist::Dictionary values() const;  // without recording a call
  void clearCalls();

 private:
  void wait() const;
  mutable std::mutex mutex_;
  plist::Dictionary values_;
  std::vector<Call> calls_;
  int synchronizeCount_ = 0;
  int writeCount_ = 0;
};

}  // namespace vz::cloud
