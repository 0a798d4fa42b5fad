// Clang's thread-safety analysis (-Wthread-safety, an error in the clang
// builds): which mutex guards which member, and which functions expect it
// held, so that a member touched without its lock fails the build instead of
// waiting for ThreadSanitizer to catch the race at run time.
//
//   vz::Mutex mutex_;
//   int count_ GUARDED_BY(mutex_) = 0;
//   void bumpLocked() REQUIRES(mutex_);
//   { vz::MutexLock lock(mutex_); ++count_; }
//   cv_.wait(lock.native(), [&]() REQUIRES(mutex_) { return count_ > 0; });
//
// libstdc++'s std::mutex and std::lock_guard carry no capability attributes,
// hence the two small wrappers. Other compilers see the macros as nothing.
#pragma once
#include <mutex>

#if defined(__clang__)
#define VZ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VZ_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VZ_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VZ_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VZ_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VZ_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VZ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VZ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VZ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VZ_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VZ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VZ_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VZ_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vz {

// std::mutex as a capability. Also Lockable, so std::scoped_lock and
// std::condition_variable_any take it (unchecked by the analysis).
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // For a std::condition_variable through MutexLock::native().
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope (std::unique_lock underneath, so it can be
// unlocked early and waited on).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.native()) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }
  // What std::condition_variable waits on; it gives the mutex back locked.
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace vz
