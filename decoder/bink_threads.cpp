/*
 * Starts named threads with a chosen stack size and priority, and runs a fixed set of decode
 * threads on top of them. Each decode thread takes jobs from its own queue in the order they were
 * posted, so startDecodeThread() must succeed for an index before postDecodeJob() accepts work for
 * it. g_startMutex guards the started flags, and each queue has its own mutex.
 */
#include "decoder/bink_threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits.h>
#include <mutex>

#include "platform/log.h"
#include "platform/thread_annotations.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VZ_SANITIZED 1
#endif
#endif

namespace vz::bink {

size_t stackSize(size_t deviceBytes) {
#ifdef VZ_SANITIZED
  // A request for 32 KiB becomes 256 KiB in a sanitizer build.
  constexpr size_t kFactor = 8;
#else
  constexpr size_t kFactor = 1;
#endif
  size_t s = deviceBytes * kFactor;
  return s < size_t(PTHREAD_STACK_MIN) ? size_t(PTHREAD_STACK_MIN) : s;
}

struct NamedThread::Start {
  std::function<void()> body;
  char name[16];
  int nice;
  int step;
};

bool NamedThread::start(const char* name, size_t stackBytes, int priorityStep, std::function<void()> body) {
  if (started_) return false;
  auto* s = new Start{std::move(body), {}, getpriority(PRIO_PROCESS, 0), priorityStep};
  std::snprintf(s->name, sizeof s->name, "%s", name);
  // A second copy, because once the thread is created it owns the Start record and may have
  // deleted it before the name is set below.
  char shortName[16];
  std::snprintf(shortName, sizeof shortName, "%s", name);
  auto entry = [](void* arg) -> void* {
    Start* st = static_cast<Start*>(arg);
    pthread_setname_np(pthread_self(), st->name);
    // A lower nice value means a higher priority: from nice 0, a step of 2 asks for -2. A step of
    // 0 leaves the inherited value.
    if (st->step > 0) setpriority(PRIO_PROCESS, 0, st->nice - st->step);  // refused without privilege
    st->body();
    delete st;
    return nullptr;
  };
  // The static TLS of the loaded libraries comes out of the stack too: grow
  // the request until the system accepts it.
  size_t size = stackBytes;
  for (int attempt = 0; attempt < 6; ++attempt, size *= 2) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size);
    int err = pthread_create(&thread_, &attr, entry, s);
    pthread_attr_destroy(&attr);
    if (err == 0) {
      pthread_setname_np(thread_, shortName);  // visible at once, not only once it runs
      started_ = true;
      return true;
    }
    // Only a rejected size is worth another try; 32 KiB would grow to 1 MiB by the sixth attempt.
    if (err != EINVAL) break;
  }
  vz::log("[Bink Cpp] cannot start thread %s", name);
  delete s;
  return false;
}

void NamedThread::join() {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  // Lets start() be used again on the same object.
  started_ = false;
}

namespace {

struct DecodeThread {
  vz::Mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs GUARDED_BY(mutex);
  NamedThread thread;
  bool started = false;

  void run() {
    for (;;) {
      std::function<void()> job;
      {
        vz::MutexLock lock(mutex);
        cv.wait(lock.native(), [&]() REQUIRES(mutex) { return !jobs.empty(); });
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      // Runs without the mutex, so posting to this thread never waits for a job to finish.
      job();
    }
  }
};

vz::Mutex g_startMutex;

// Decode threads run until the process ends: never destroyed.
DecodeThread* decodeThreads() {
  static DecodeThread* threads = new DecodeThread[kDecodeThreads];
  return threads;
}

}  // namespace

bool startDecodeThread(int n) {
  if (n < 0 || n >= kDecodeThreads) return false;
  vz::MutexLock lock(g_startMutex);
  DecodeThread& t = decodeThreads()[n];
  if (t.started) return false;
  char name[16];
  std::snprintf(name, sizeof name, "BinkAsy%d", n);
  if (!t.thread.start(name, stackSize(96 * 1024), 0, [&t] { t.run(); })) return false;
  t.started = true;
  return true;
}

bool decodeThreadStarted(int n) {
  if (n < 0 || n >= kDecodeThreads) return false;
  vz::MutexLock lock(g_startMutex);
  return decodeThreads()[n].started;
}

bool postDecodeJob(int n, std::function<void()> job) {
  // Also rejects an index out of range. The flag is never cleared, so the answer still holds after
  // its lock is released; on false the job is not run.
  if (!decodeThreadStarted(n)) return false;
  DecodeThread& t = decodeThreads()[n];
  {
    vz::MutexLock lock(t.mutex);
    t.jobs.push_back(std::move(job));
  }
  t.cv.notify_one();
  return true;
}

}  // namespace vz::bink
