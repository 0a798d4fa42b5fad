#include "platform/defaults/user_defaults.h"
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

UserDefaults& UserDefaults::standard() {
  static UserDefaults* s = new UserDefaults;  // lives to the end of the process
  return *s;
}

void UserDefaults::setStandardFile(const std::filesystem::path& path) { standard().open(path); }

void UserDefaults::open(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  path_ = path;
  loadLocked();
}

std::filesystem::path UserDefaults::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void UserDefaults::loadLocked() {
  values_.clear();
  dirty_ = false;
  if (path_.empty()) return;
  plist::removeStaleTemporaries(path_);

  plist::ReadFailure failure = plist::ReadFailure::None;
  std::optional<std::string> bytes = plist::readFileBytes(path_, kMaxFileBytes, &failure);
  switch (failure) {
    case plist::ReadFailure::None:
      break;
    case plist::ReadFailure::Missing:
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
    return;
  }
  if (check.verdict == plist::Verdict::TooDeep || check.verdict == plist::Verdict::TooLarge) {
    moveAsideLocked("exceeds the property-list limits (" + check.reason + ")");
  } else {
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

bool UserDefaults::writeLocked() {
  if (batchDepth_ > 0) {
    dirty_ = !path_.empty();
    return true;
  }
  if (path_.empty()) {
    dirty_ = false;
    return true;
  }
  std::string bytes = plist::toBinary(plist::Value(values_));
  dirty_ = !plist::writeFileAtomically(path_, bytes);
  return !dirty_;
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
  if (const std::string* s = v.string()) return *s;
  if (const std::int64_t* i = v.integer()) return std::to_string(*i);
  if (const double* d = v.real()) {
    char buf[64];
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

void UserDefaults::setObject(const std::string& key, plist::Value value) {
  std::lock_guard lock(mutex_);
  if (value.isNone()) {
    if (values_.erase(key) == 0 && !dirty_) return;
  } else {
    auto it = values_.find(key);
    if (it != values_.end() && it->second == value && !dirty_) return;
    values_.insert_or_assign(key, std::move(value));
  }
  writeLocked();
}

void UserDefaults::removeObject(const std::string& key) { setObject(key, plist::Value()); }

bool UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  if (!dirty_) return true;
  int depth = batchDepth_;
  batchDepth_ = 0;
  bool ok = writeLocked();
  batchDepth_ = depth;
  return ok;
}

UserDefaults::Batch::Batch(UserDefaults& d) : d_(d) {
  std::lock_guard lock(d_.mutex_);
  ++d_.batchDepth_;
}

UserDefaults::Batch::~Batch() {
  std::lock_guard lock(d_.mutex_);
  if (--d_.batchDepth_ == 0 && d_.dirty_) d_.writeLocked();
}

}  // namespace vz
