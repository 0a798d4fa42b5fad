/*
 * Reads copy values out of a map that is reloaded whole when a store is built or re-opened. A
 * setter measures the new value, checks the sum for the whole store, and only then changes the map
 * and reports the change for the writer thread. One mutex guards the map, the measures and two
 * generation counters, which differ while changes are unsaved; functions ending in Locked expect
 * it held. Opening another file drains pending changes first, because loading discards what memory
 * held.
 */
#include "platform/defaults/user_defaults.h"

#include <algorithm>
#include <cstdlib>

#include "platform/defaults/defaults_exit.h"
#include "platform/time_text.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "platform/log.h"

namespace vz {
namespace {

// "<file>.corrupt-<time>", with "-2", "-3"... when that name is taken.
std::filesystem::path asideName(const std::filesystem::path& file) {
  std::string suffix = ".corrupt-";
  suffix += utcStamp();
  std::filesystem::path base = file;
  base += suffix;
  std::filesystem::path candidate = base;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as a taken name. An error
  // other than not-found gives an unknown status, which exists() reports as false, so the loop
  // ends with that candidate.
  for (int i = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)); ++i) {
    candidate = base;
    candidate += std::string("-") += std::to_string(i);
  }
  return candidate;
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path path) : path_(std::move(path)) {
  std::lock_guard lock(mutex_);
  loadLocked();
}

UserDefaults::~UserDefaults() {
  {
    // The flag is set under the mutex the writer waits with, so it cannot slip in between the
    // writer's test and its wait. The join stays outside this block: the writer needs the mutex to
    // finish, and joining with it held would deadlock.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  if (writer_.joinable()) writer_.join();  // it writes what is pending first
}

UserDefaults& UserDefaults::standard() {
  static UserDefaults* s = new UserDefaults;  // lives to the end of the process
  return *s;
}

void UserDefaults::setStandardFile(const std::filesystem::path& path) {
  standard().open(path);
  if (!path.empty()) detail::writeStandardBeforeExit();
}

std::filesystem::path UserDefaults::defaultFile(const std::string& bundleId) {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored as if unset. The fallback likewise treats an empty HOME
  // as missing and uses the temporary directory.
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = (home && *home ? std::filesystem::path(home) : std::filesystem::temp_directory_path()) / ".config";
  }
  std::string name = bundleId.empty() ? "default" : bundleId;
  for (char& c : name) {
    // Works byte by byte on ASCII ranges, whatever the locale: a two-byte UTF-8 letter becomes two
    // underscores, and a '/' cannot add a folder level.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) c = '_';
  }
  if (name.front() == '.') name = "_" + name;  // no hidden file, no "." or ".."
  return base / "vuvaziv" / (name + ".plist");
}

void UserDefaults::open(const std::filesystem::path& path) {
  std::unique_lock lock(mutex_);
  // Must come before path_ changes, or changes pending for the old file would be aimed at the new
  // one.
  drainLocked(lock);
  path_ = path;
  loadLocked();
}

std::filesystem::path UserDefaults::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void UserDefaults::loadLocked() {
  values_.clear();
  measures_.clear();
  // Equal counters mean nothing is pending for the emptied store. changeGen_ keeps counting across
  // files instead of restarting.
  writtenGen_ = changeGen_;
  failing_ = false;
  backoff_ = {};
  if (path_.empty()) return;
  plist::removeStaleTemporaries(path_);

  plist::ReadFailure failure = plist::ReadFailure::None;
  std::optional<std::string> bytes = plist::readFileBytes(path_, kMaxFileBytes, &failure);
  switch (failure) {
    case plist::ReadFailure::None:
      break;
    case plist::ReadFailure::Missing:
      // path_ stays set, so the next save can create the file.
      return;
    case plist::ReadFailure::NotRegular:
      // A directory or a device is nothing of ours: neither read, moved nor written.
      vz::log("user defaults: %s is not a regular file; starting empty, changes kept in memory only", path_.c_str());
      path_.clear();
      return;
    case plist::ReadFailure::Unreadable:
      // Unreadable (permissions?): never write over what we could not read.
      vz::log("user defaults: cannot read %s: %s; starting empty, changes kept in memory only", path_.c_str(),
              std::strerror(errno));
      path_.clear();
      return;
    case plist::ReadFailure::TooLarge:
      moveAsideLocked("is larger than " + std::to_string(kMaxFileBytes) + " bytes");
      return;
  }

  plist::LimitCheck check;
  std::optional<plist::Value> root = plist::parseGuarded(*bytes, &check);
  if (root && root->dictionary()) {
    values_ = std::move(*root->dictionary());
    // Measures are kept per key so that setObject can total the store without walking every value
    // tree again.
    for (const auto& [key, value] : values_) measures_[key] = plist::measure(value);
    return;
  }
  if (check.verdict == plist::Verdict::TooDeep || check.verdict == plist::Verdict::TooLarge) {
    moveAsideLocked("exceeds the property-list limits (" + check.reason + ")");
  } else {
    // Also reached when the bytes parse but the top value is, say, an array.
    moveAsideLocked("");
  }
}

// A file we cannot use is kept, never written over: renamed aside (the
// link's target when the file is a link, so the link stays and the next
// save writes through it). what: why, for the log line; empty when it does
// not parse.
void UserDefaults::moveAsideLocked(const std::string& what) {
  std::optional<std::filesystem::path> file = plist::followLinks(path_);
  std::error_code ec;
  std::filesystem::path aside;
  if (file) {
    // The new name is in the target's own folder, so the rename stays on one file system. If
    // a.plist links to /b/c.plist, the result is /b/c.plist.corrupt-<time>.
    aside = asideName(*file);
    std::filesystem::rename(*file, aside, ec);
  } else {
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  }
  const std::string why = what.empty() ? "cannot parse " + path_.string() : path_.string() + " " + what;
  if (ec) {
    vz::log("user defaults: %s and cannot move it aside (%s); starting empty, file left as is", why.c_str(),
            ec.message().c_str());
    // Do not write over it: a memory-only store for this run.
    path_.clear();
    return;
  }
  vz::log("user defaults: %s; moved it to %s; starting empty", why.c_str(), aside.c_str());
}

plist::Value UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? plist::Value() : it->second;
}

bool UserDefaults::boolForKey(const std::string& key) const { return objectForKey(key).asBool(false); }
std::int64_t UserDefaults::integerForKey(const std::string& key) const { return objectForKey(key).asInteger(0); }
std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  plist::Value v = objectForKey(key);
  // The pointers below point into v, the local copy, so they stay valid without the lock. A
  // Boolean matches none of the branches and gives nullopt.
  if (const std::string* s = v.string()) return *s;
  if (const std::int64_t* i = v.integer()) return std::to_string(*i);
  if (const double* d = v.real()) {
    char buf[64];
    // 17 significant digits let a double survive the trip through text: 0.1 becomes
    // "0.10000000000000001", while 2.0 becomes just "2".
    std::snprintf(buf, sizeof buf, "%.17g", *d);
    return std::string(buf);
  }
  return std::nullopt;
}

std::optional<plist::Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
  plist::Value v = objectForKey(key);
  if (const plist::Dictionary* d = v.dictionary()) return *d;
  return std::nullopt;
}

plist::Dictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return values_;
}

bool UserDefaults::setObject(const std::string& key, plist::Value value) {
  std::lock_guard lock(mutex_);
  if (value.isNone()) {
    // Removing an absent key is not a change and causes no write. A real removal needs no limit
    // check, since it can only shrink the totals.
    if (values_.erase(key) == 0) return true;
    measures_.erase(key);
    changedLocked();
    return true;
  }
  auto it = values_.find(key);
  // An equal value causes no write. Equality includes the kind, so replacing Integer 1 with Real
  // 1.0 does count as a change.
  if (it != values_.end() && it->second == value) return true;
  // The file with this value in it must be one the next start reads.
  plist::Measure old;
  if (auto m = measures_.find(key); m != measures_.end()) old = m->second;
  // The new measure goes in provisionally so that totalLocked sees the store as it would become.
  // On refusal it is taken out again, or the old one put back; values_ has not been touched by
  // then.
  measures_[key] = plist::measure(value);
  const plist::LimitCheck check = plist::checkMeasure(totalLocked());
  if (!check) {
    if (it == values_.end()) measures_.erase(key);
    else measures_[key] = old;
    vz::log("user defaults: refused the value of %s: the file would be over the property-list limits (%s); "
            "nothing changed",
            key.c_str(), check.reason.c_str());
    return false;
  }
  values_.insert_or_assign(key, std::move(value));
  changedLocked();
  return true;
}

void UserDefaults::removeObject(const std::string& key) { setObject(key, plist::Value()); }

// The whole file's sums: the top dictionary, each key and its value.
plist::Measure UserDefaults::totalLocked() const {
  plist::Measure total{1, 1, 10};
  for (const auto& [key, m] : measures_) {
    // Depth is a maximum, one level below the top dictionary, while objects and bytes are sums. A
    // two-letter key whose value measures depth 1, 1 object and 10 bytes needs depth 2 and adds 2
    // objects and 8 + 10 + 4 + 10 = 32 bytes.
    total.depth = std::max<std::uint32_t>(total.depth, m.depth + 1);
    total.objects += 1 + m.objects;
    total.bytes += 8 + 10 + 2 * key.size() + m.bytes;
  }
  return total;
}

bool UserDefaults::synchronize() {
  std::unique_lock lock(mutex_);
  // The lock object itself is passed on because waiting has to release the mutex for the writer to
  // make progress.
  return drainLocked(lock);
}

bool UserDefaults::hasPendingWrites() const {
  std::lock_guard lock(mutex_);
  return changeGen_ != writtenGen_;
}

UserDefaults::Batch::Batch(UserDefaults& d) : d_(d) {
  std::lock_guard lock(d_.mutex_);
  // The mutex is held only for the count, not for the Batch's lifetime, so setters called inside
  // the Batch can take it.
  ++d_.batchDepth_;
}

UserDefaults::Batch::~Batch() {
  std::lock_guard lock(d_.mutex_);
  // With two nested Batches the count goes 2, 1, 0 and only the last step can wake the writer, and
  // then only if something changed.
  if (--d_.batchDepth_ == 0 && d_.changeGen_ != d_.writtenGen_) d_.wakeWriterLocked();
}

}  // namespace vz
