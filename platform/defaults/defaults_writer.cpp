// The user defaults' writer thread: takes a copy of the values when changes
// are waiting, writes it atomically, and keeps the changes pending (retried
// with a back-off) while writes fail.
#include <algorithm>

#include "platform/defaults/user_defaults.h"
#include "platform/log.h"

namespace vz {
namespace {

constexpr std::chrono::milliseconds kFirstRetry{250};
constexpr std::chrono::seconds kLongestRetry{30};

}  // namespace

void UserDefaults::changedLocked() {
  ++changeGen_;
  if (path_.empty()) {
    writtenGen_ = changeGen_;  // memory only: nothing is ever pending
    return;
  }
  if (batchDepth_ > 0) return;  // the Batch's end wakes the writer
  wakeWriterLocked();
}

void UserDefaults::wakeWriterLocked() {
  if (!writer_.joinable()) writer_ = std::thread([this] { writerLoop(); });
  wake_.notify_one();
}

bool UserDefaults::drainLocked(MutexLock& lock) {
  if (path_.empty() || changeGen_ == writtenGen_) return true;
  if (!writer_.joinable()) writer_ = std::thread([this] { writerLoop(); });
  const std::uint64_t target = changeGen_;
  // An attempt that starts from now holds every change so far; one that
  // failed before this call does not answer it.
  const std::uint64_t firstAttempt = attemptsBegun_ + 1;
  ++drainers_;
  urgent_ = true;
  wake_.notify_one();
  done_.wait(lock.native(), [&]() REQUIRES(mutex_) {
    return writtenGen_ >= target || lastFailedAttempt_ >= firstAttempt || path_.empty();
  });
  if (--drainers_ == 0) urgent_ = false;  // asked for by no one now
  return writtenGen_ >= target;
}

void UserDefaults::writerLoop() {
  MutexLock lock(mutex_);
  while (true) {
    // A Batch is written whole, unless a synchronize waits for a write meanwhile
    // (it asks for what is there now).
    const bool due = changeGen_ != writtenGen_ && !path_.empty() && (batchDepth_ == 0 || urgent_);
    if (!due) {
      if (stopping_) return;
      wake_.wait(lock.native());
      continue;
    }
    if (failing_ && !urgent_ && !stopping_ && std::chrono::steady_clock::now() < retryAt_) {
      wake_.wait_until(lock.native(), retryAt_);
      continue;
    }
    const std::uint64_t gen = changeGen_;
    const std::uint64_t attempt = ++attemptsBegun_;
    const std::filesystem::path path = path_;
    const plist::Value snapshot(values_);
    urgent_ = false;
    lock.unlock();

    std::string why;
    const bool ok = plist::writeFileAtomically(path, plist::toBinary(snapshot), &why);

    lock.lock();
    if (path != path_) continue;  // re-opened on another file meanwhile
    if (ok) {
      writtenGen_ = std::max(writtenGen_, gen);
      if (failing_) vz::log("[defaults] saved %s; the changes kept since the failure have landed", path.c_str());
      failing_ = false;
      backoff_ = {};
    } else {
      lastFailedAttempt_ = attempt;
      if (!failing_)
        vz::log("[defaults] %s; the changes stay in memory and are retried", why.c_str());
      failing_ = true;
      backoff_ = backoff_ == std::chrono::steady_clock::duration{}
                     ? std::chrono::steady_clock::duration(kFirstRetry)
                     : std::min<std::chrono::steady_clock::duration>(backoff_ * 2, kLongestRetry);
      retryAt_ = std::chrono::steady_clock::now() + backoff_;
    }
    done_.notify_all();
    if (stopping_ && !ok) return;  // the last try at the end
  }
}

}  // namespace vz
