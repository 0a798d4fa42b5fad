// User defaults (NSUserDefaults): a persistent dictionary of property-list
// values in one file, in Apple's binary property-list format, so a preferences
// file taken off a device can be read and one written here can go back.
//
// Thread-safe: any thread may read or write. Every change is written through
// at once (atomically: temporary file, fsync, rename); a failed write is logged,
// the change is kept in memory and synchronize() retries it.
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
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/api.h"
#include "platform/defaults/plist_guard.h"
#include "platform/defaults/plist_value.h"

namespace vz {

class VZ_API UserDefaults {
 public:
  // The largest defaults file read; a larger one is corrupt.
  static constexpr std::uint64_t kMaxFileBytes = plist::kMaxFileBytes;

  // path empty: a store in memory only (nothing is read or written).
  explicit UserDefaults(std::filesystem::path path = {});
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The standard store. It lives in memory until the host names its file with
  // setStandardFile (the host's --defaults option); setStandardFile re-opens the
  // same object on the new file, so references to standard() stay valid.
  static UserDefaults& standard();
  static void setStandardFile(const std::filesystem::path& path);

  // Re-opens this store on path (empty: memory only), dropping what it held.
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

  // Setting None removes the key.
  void setObject(const std::string& key, plist::Value value);
  void setBool(const std::string& key, bool value) { setObject(key, plist::Value(value)); }
  void setInteger(const std::string& key, std::int64_t value) { setObject(key, plist::Value(value)); }
  void setDouble(const std::string& key, double value) { setObject(key, plist::Value(value)); }
  void removeObject(const std::string& key);

  // Writes any change not yet on disk. true when the file matches memory
  // (always true for a memory-only store).
  bool synchronize();

  // While a Batch lives, changes are kept in memory and written once when the
  // last Batch ends (a write costs an fsync; group the changes of one step).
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
  void loadLocked();
  void moveAsideLocked(const std::string& what);
  bool writeLocked();
  mutable std::mutex mutex_;
  std::filesystem::path path_;
  plist::Dictionary values_;
  bool dirty_ = false;
  int batchDepth_ = 0;
};

}  // namespace vz
