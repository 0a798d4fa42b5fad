// The folder backend: an account's values in one binary property list,
// FOLDER/<app>/<account>.plist, shared by every process (device) that names the
// folder, e.g. a folder kept in sync between machines.
//
// Writes take an exclusive flock on FOLDER/.<account>.lock, read the file
// afresh, change it and land it atomically (temporary file, fsync, rename).
// Reads need no lock: a reader sees the old file or the new one, whole.
// A watcher thread follows the folder with inotify; when the file changes
// under another writer it reads it, compares it with what this store last
// saw and posts the external-change notification with the keys that differ.
// A store's own writes update what it last saw, so they post nothing.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

#include "platform/cloud/cloud.h"
#include "platform/time_text.h"
#include "platform/defaults/plist_guard.h"
#include "platform/log.h"
#include "platform/notify/notify.h"
#include "platform/thread_annotations.h"

namespace vz::cloud {
namespace {

struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileId& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileId fileId(const std::filesystem::path& path) {
  struct stat st {};
  FileId id;
  if (::stat(path.c_str(), &st) != 0) return id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  return id;
}

// How long a file that does not parse may still be in a writer's hands.
constexpr double kSettleSeconds = 2.0;

bool youngerThan(const FileId& id, double seconds) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const double age = double(now.tv_sec - id.mtime.tv_sec) + 1e-9 * double(now.tv_nsec - id.mtime.tv_nsec);
  return age < seconds;
}

plist::Array changedKeys(const plist::Dictionary& before, const plist::Dictionary& after) {
  plist::Array keys;
  for (const auto& [k, v] : after) {
    auto it = before.find(k);
    if (it == before.end() || !(it->second == v)) keys.push_back(plist::Value(k));
  }
  for (const auto& [k, v] : before)
    if (!after.count(k)) keys.push_back(plist::Value(k));
  return keys;
}

// A file descriptor that closes itself.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

class FolderStore : public KVStore {
 public:
  FolderStore(std::filesystem::path folder, std::string account)
      : folder_(std::move(folder)),
        file_(folder_ / (account + ".plist")),
        lockFile_(folder_ / ("." + account + ".lock")),
        fileName_(account + ".plist") {}

  ~FolderStore() override {
    if (watcher_.joinable()) {
      stopping_ = true;
      std::uint64_t one = 1;
      (void)!::write(wake_.fd, &one, sizeof one);
      watcher_.join();
    }
  }

  bool hasAccount() override {
    vz::RecursiveMutexLock lock(mutex_);
    return startLocked();
  }

  plist::Value objectForKey(const std::string& key) override {
    vz::RecursiveMutexLock lock(mutex_);
    if (!startLocked() || !refreshLocked() || std::exchange(damageSeen_, false)) return {};
    auto it = seen_.find(key);
    return it == seen_.end() ? plist::Value() : it->second;
  }

  std::optional<plist::Dictionary> dictionaryRepresentation() override {
    vz::RecursiveMutexLock lock(mutex_);
    if (!startLocked() || !refreshLocked() || std::exchange(damageSeen_, false)) return std::nullopt;
    return seen_;
  }

  bool setObject(const std::string& key, const plist::Value& value) override {
    return setObjects(plist::Dictionary{{key, value}});
  }

  bool setObjects(const plist::Dictionary& changes) override {
    vz::RecursiveMutexLock lock(mutex_);
    if (!startLocked()) return false;
    if (::flock(lockFd_.fd, LOCK_EX) != 0) {
      vz::log("[cloud] cannot lock %s: %s", lockFile_.c_str(), std::strerror(errno));
      return false;
    }
    lockHeld_ = true;
    bool ok = writeLocked(changes);
    ::flock(lockFd_.fd, LOCK_UN);
    lockHeld_ = false;
    return ok;
  }

  bool synchronize() override {
    vz::RecursiveMutexLock lock(mutex_);
    return startLocked() && refreshLocked();
  }

 private:
  // Under mutex_ and the flock: the file afresh, changed, written whole.
  bool writeLocked(const plist::Dictionary& changes) REQUIRES(mutex_) {
    // Damaged: moved aside; the write that met it is refused.
    if (!refreshLocked() || std::exchange(damageSeen_, false)) return false;
    plist::Dictionary next = seen_;
    for (const auto& [k, v] : changes) {
      if (v.isNone())
        next.erase(k);
      else
        next.insert_or_assign(k, v);
    }
    if (next == seen_ && seenId_.exists) return true;
    if (!plist::writeFileAtomically(file_, plist::toBinary(plist::Value(next)))) return false;
    seen_ = std::move(next);
    seenId_ = fileId(file_);  // ours: we hold the lock
    return true;
  }

  // Creates the folder, the lock file and the watcher on first use.
  bool startLocked() REQUIRES(mutex_) {
    if (started_) return true;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    int lfd = ::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lfd < 0) {
      if (!reportedDown_) vz::log("[cloud] cannot use the folder %s: %s", folder_.c_str(), std::strerror(errno));
      reportedDown_ = true;
      return false;
    }
    lockFd_.fd = lfd;
    plist::removeStaleTemporaries(file_);  // of writers killed mid-write
    inotify_.fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    wake_.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (inotify_.fd < 0 || wake_.fd < 0 ||
        ::inotify_add_watch(inotify_.fd, folder_.c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0) {
      vz::log("[cloud] cannot watch %s (%s): changes from other devices are seen at the next read",
              folder_.c_str(), std::strerror(errno));
    } else {
      watcher_ = std::thread([this] { watch(); });
    }
    if (reportedDown_) vz::log("[cloud] the folder %s can be used again", folder_.c_str());
    reportedDown_ = false;
    started_ = true;
    // What is there now is the starting point, not a change.
    refreshLocked(false);
    return true;
  }

  // Re-reads the file when it is not the one last seen; posts the keys that
  // changed when `post`. false when the file is damaged (moved aside now).
  bool refreshLocked(bool post = true) REQUIRES(mutex_) {
    FileId id = fileId(file_);
    if (id == seenId_) return true;
    plist::Dictionary fresh;
    if (id.exists) {
      plist::ReadFailure failure = plist::ReadFailure::None;
      std::optional<std::string> bytes = plist::readFileBytes(file_, plist::kMaxFileBytes, &failure);
      if (!bytes && failure == plist::ReadFailure::Missing) return refreshLocked(post);  // replaced meanwhile
      if (!bytes && failure == plist::ReadFailure::TooLarge) {
        moveAsideLocked(id, "larger than " + std::to_string(plist::kMaxFileBytes) + " bytes");
        return false;
      }
      if (!bytes) {
        vz::log("[cloud] cannot read %s: %s", file_.c_str(), std::strerror(errno));
        return false;
      }
      std::string why;
      std::optional<plist::Value> root = parseStoredBytes(*bytes, &why);
      if (!root || !root->dictionary()) {
        // A writer that writes in place (not through a rename) may be half
        // way: a file changed within the last seconds is read again later,
        // unread now; an older one is damaged.
        if (youngerThan(id, kSettleSeconds)) {
          if (!reportedUnsettled_) vz::log("[cloud] %s does not parse yet (being written?)", file_.c_str());
          reportedUnsettled_ = true;
          return false;
        }
        moveAsideLocked(id, root ? "its top is not a dictionary" : why);
        return false;
      }
      reportedUnsettled_ = false;
      fresh = std::move(*root->dictionary());
      // The file may have been replaced since the stat: take the identity of what was read.
      if (!(fileId(file_) == id)) return refreshLocked(post);
    }
    plist::Array keys = changedKeys(seen_, fresh);
    seen_ = std::move(fresh);
    seenId_ = id;
    if (post && !keys.empty()) {
      plist::Dictionary info{{kChangeReasonKey, plist::Value(static_cast<int>(kServerChange))},
                             {kChangedKeysKey, plist::Value(std::move(keys))}};
      // Posted by the watcher thread, outside the store's lock.
      pending_.push_back(std::move(info));
      if (std::this_thread::get_id() != watcher_.get_id() && wake_.fd >= 0) {
        std::uint64_t one = 1;
        (void)!::write(wake_.fd, &one, sizeof one);
      }
    }
    return true;
  }

  // A file that is not a property list is kept, renamed, never written over.
  void moveAsideLocked(const FileId& damaged, const std::string& why) REQUIRES(mutex_) {
    const bool wasHeld = lockHeld_;
    if (!wasHeld) lockHeld_ = ::flock(lockFd_.fd, LOCK_EX) == 0;
    if (fileId(file_) == damaged) {
      std::filesystem::path aside = file_;
      aside += ".corrupt-" + utcStamp();
      std::error_code ec;
      for (int i = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); ++i) {
        aside = file_;
        aside += ".corrupt-" + utcStamp() + "-" + std::to_string(i);
      }
      if (::rename(file_.c_str(), aside.c_str()) == 0)
        vz::log("[cloud] cannot parse %s (%s); moved it to %s; nothing merged from it", file_.c_str(),
                why.c_str(), aside.c_str());
      else
        vz::log("[cloud] cannot parse %s (%s) and cannot move it aside (%s); nothing merged from it",
                file_.c_str(), why.c_str(), std::strerror(errno));
    }
    // The caller that meets it learns it once; later reads start from what is
    // there then (no file: an empty store).
    damageSeen_ = true;
    seenId_ = FileId{};
    seenId_.size = -1;  // never equal to a real identity
    if (!wasHeld && lockHeld_) {
      ::flock(lockFd_.fd, LOCK_UN);
      lockHeld_ = false;
    }
  }

  void watch() {
    char buf[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
    while (!stopping_) {
      pollfd fds[2] = {{inotify_.fd, POLLIN, 0}, {wake_.fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (stopping_) break;
      bool ours = false;
      if (fds[0].revents & POLLIN) {
        ssize_t n;
        while ((n = ::read(inotify_.fd, buf, sizeof buf)) > 0) {
          for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            if (ev->len > 0 && fileName_ == ev->name) ours = true;
            p += sizeof(inotify_event) + ev->len;
          }
        }
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        (void)!::read(wake_.fd, &count, sizeof count);
      }
      std::vector<plist::Dictionary> posts;
      {
        vz::RecursiveMutexLock lock(mutex_);
        if (ours) refreshLocked();
        posts.swap(pending_);
      }
      for (auto& info : posts) notify::centre().post(kDidChangeExternallyNotification, this, std::move(info));
    }
  }

  const std::filesystem::path folder_, file_, lockFile_;
  const std::string fileName_;
  vz::RecursiveMutex mutex_;
  bool started_ GUARDED_BY(mutex_) = false;
  bool reportedDown_ GUARDED_BY(mutex_) = false;
  bool lockHeld_ GUARDED_BY(mutex_) = false;
  bool damageSeen_ GUARDED_BY(mutex_) = false;
  bool reportedUnsettled_ GUARDED_BY(mutex_) = false;
  Fd lockFd_ GUARDED_BY(mutex_);
  // Opened under mutex_ before the watcher starts, then only read.
  Fd inotify_, wake_;
  plist::Dictionary seen_ GUARDED_BY(mutex_);
  FileId seenId_ GUARDED_BY(mutex_);
  std::vector<plist::Dictionary> pending_ GUARDED_BY(mutex_);
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

}  // namespace

std::shared_ptr<KVStore> makeFolderStore(const std::filesystem::path& folder, const std::string& account,
                                         const std::string& app) {
  return std::make_shared<FolderStore>(app.empty() ? folder : folder / appScope(app), account);
}

}  // namespace vz::cloud
