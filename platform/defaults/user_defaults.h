// User defaults (NSUserDefaults): a persistent dictionary of property-list
// values in one file, in Apple's binary property-list format, so a preferences
// file taken off a device can be read and one written here can go back.
//
// Thread-safe: any thread may read or write, and none waits on the disk. A
// change is in memory at once (the next read sees it) and goes to the file on
// the store's writer thread: coalesced (changes made while a write runs land
// together in the next one, a Batch's changes in one), atomically (temporary
// file, fsync, rename). A write that fails (read-only folder, full disk) is
// not dropped: the changes stay pending and are retried with a back-off
// (0.25 s doubling to 30 s) until one write lands them all; the failure is
// logged once with the system's reason, and again when a write lands.
// synchronize() waits for the writer; the destructor writes what is pending.
// The standard store is also written before the process ends: at exit() and,
// once it has a file, on SIGTERM and SIGINT (the signal's default action
// follows the write, so the exit status stays the signal's).
// A value that would make the file one the reader below refuses (nesting,
// expanded objects or bytes, file size: plist_guard.h) is refused by
// setObject, logged, and changes nothing.
// A file that exists but cannot be parsed (or whose top is not a dictionary),
// is larger than kMaxFileBytes (refused before it is read) or is over the
// property-list limits (plist_guard.h: nesting, expanded size) is never
// replaced: it is renamed to "<file>.corrupt-<UTC time>" with a log line and
// the store starts empty. A missing file is an empty store. A file that can be
// neither read nor moved aside is left alone and the store keeps its changes
// in memory for this run (path() is then empty); logged.
// A file that is a symbolic link is read and written through the link (its
// target is replaced atomically in the target's folder; the link stays).
// Opening removes the temporaries that saves of processes no longer running
// left beside the file.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/api.h"
#include "platform/defaults/plist_guard.h"
#include "platform/defaults/plist_value.h"
#include "platform/thread_annotations.h"

namespace vz {

class VZ_API UserDefaults {
 public:
  // The largest defaults file read; a larger one is corrupt.
  static constexpr std::uint64_t kMaxFileBytes = plist::kMaxFileBytes;

  // path empty: a store in memory only (nothing is read or written).
  explicit UserDefaults(std::filesystem::path path = {});
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The standard store. It lives in memory until the host names its file with
  // setStandardFile (Host::start: --defaults FILE, or defaultFile()); setStandardFile
  // re-opens the same object on the new file, so references to standard() stay
  // valid, and installs the exit and signal writes.
  static UserDefaults& standard();
  static void setStandardFile(const std::filesystem::path& path);
  // Where an application keeps its defaults across launches:
  // $XDG_CONFIG_HOME/vuvaziv/<bundle id>.plist (~/.config/... without it);
  // "default" for an empty identifier, other characters than letters, digits,
  // '.', '_' and '-' as '_'.
  static std::filesystem::path defaultFile(const std::string& bundleId);

  // Re-opens this store on path (empty: memory only), dropping what it held
  // (what was pending for the old file is written there first).
  void open(const std::filesystem::path& path);
  std::filesystem::path path() const;

  // Getters as the platform has them. Absent keys: None / false / 0 / nullopt.
  plist::Value objectForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  std::int64_t integerForKey(const std::string& key) const;
  // A String, or the decimal text of an Integer / Real (NSUserDefaults does the same).
  std::optional<std::string> stringForKey(const std::string& key) const;
  std::optional<plist::Dictionary> dictionaryForKey(const std::string& key) const;
  plist::Dictionary dictionaryRepresentation() const;

  // Setting None removes the key. false: refused (over the limits; logged).
  bool setObject(const std::string& key, plist::Value value);
  void setBool(const std::string& key, bool value) { setObject(key, plist::Value(value)); }
  void setInteger(const std::string& key, std::int64_t value) { setObject(key, plist::Value(value)); }
  void setDouble(const std::string& key, double value) { setObject(key, plist::Value(value)); }
  void removeObject(const std::string& key);

  // Waits until every change made before the call is on disk, trying at once
  // even during a back-off. true when the file matches memory (always true for
  // a memory-only store); false when the write failed (the changes stay
  // pending). Blocks: not for the main thread.
  bool synchronize();
  // Whether changes are waiting for the writer (or for a retry).
  bool hasPendingWrites() const;

  // While a Batch lives, changes are kept in memory and handed to the writer
  // when the last Batch ends, so the file never holds half of one step.
  class Batch {
   public:
    explicit Batch(UserDefaults& d);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    UserDefaults& d_;
  };

 private:
  void loadLocked() REQUIRES(mutex_);
  void moveAsideLocked(const std::string& what) REQUIRES(mutex_);
  // A change was made: the writer is told (started the first time).
  void changedLocked() REQUIRES(mutex_);
  void wakeWriterLocked() REQUIRES(mutex_);  // started the first time
  void writerLoop();
  // Waits for the writer to finish with every change so far (lock held).
  bool drainLocked(MutexLock& lock) REQUIRES(mutex_);
  plist::Measure totalLocked() const REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::filesystem::path path_ GUARDED_BY(mutex_);
  plist::Dictionary values_ GUARDED_BY(mutex_);
  std::map<std::string, plist::Measure> measures_ GUARDED_BY(mutex_);  // of values_, for the limits
  int batchDepth_ GUARDED_BY(mutex_) = 0;

  // Writer state (under mutex_). Generations count changes: the file holds
  // writtenGen_; changeGen_ is memory. The thread is started under mutex_ and
  // joined by the destructor alone.
  std::thread writer_;
  std::condition_variable wake_;  // the writer waits here
  std::condition_variable done_;  // synchronize waits here
  std::uint64_t changeGen_ GUARDED_BY(mutex_) = 0;
  std::uint64_t writtenGen_ GUARDED_BY(mutex_) = 0;
  std::uint64_t attemptsBegun_ GUARDED_BY(mutex_) = 0;
  std::uint64_t lastFailedAttempt_ GUARDED_BY(mutex_) = 0;
  // A synchronize waits for one more write: now, back-off or Batch or not.
  // Cleared by the write it asked for, and when no synchronize waits any
  // longer, so that one already answered cannot write a later Batch half done.
  bool urgent_ GUARDED_BY(mutex_) = false;
  int drainers_ GUARDED_BY(mutex_) = 0;  // synchronize() calls waiting
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool failing_ GUARDED_BY(mutex_) = false;  // logged; quiet until a write lands
  std::chrono::steady_clock::duration backoff_ GUARDED_BY(mutex_){};
  std::chrono::steady_clock::time_point retryAt_ GUARDED_BY(mutex_){};
};

}  // namespace vz
