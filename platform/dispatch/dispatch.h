// Dispatch queues and the host-driven clock.
//
// Main queue: tasks posted from any thread run on the main thread, in order of
// their due time (then posting order), when the host's loop calls pump().
// Delayed tasks ("after 0.05 seconds") fall due on the host clock, which moves
// only when the host calls advance(); tests advance time instead of sleeping.
//
// Global queue: a concurrent queue on real worker threads, for work that must
// not block the main thread; results go back with async().
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "platform/api.h"
#include "platform/thread_annotations.h"

namespace vz::dispatch {

using Task = std::function<void()>;

// Seconds on the host's clock. Starts at 0; read from any thread; moved only
// forward, by the host (main thread). View and layer animations read it too.
class VZ_API Clock {
 public:
  double now() const { return now_.load(std::memory_order_acquire); }
  // Negative or non-finite steps are ignored.
  void advance(double seconds);
  // Back to 0, for a test world between tests (with the main queue emptied
  // and no animation left running): the one step back the clock takes.
  void resetForTesting() { now_.store(0.0, std::memory_order_release); }

 private:
  std::atomic<double> now_{0.0};
};

VZ_API Clock& clock();

// The main thread is the thread that loaded this library (the process's
// first thread for the host).
VZ_API bool isMainThread();

// A queue of tasks due at times on a clock, run by whoever calls pump().
// post/postAfter: any thread. pump: the owning thread only.
class VZ_API TaskQueue {
 public:
  explicit TaskQueue(const Clock& clock) : clock_(clock) {}
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  void post(Task task);
  // Due at clock.now() + seconds (a negative or NaN delay counts as 0).
  void postAfter(double seconds, Task task);

  // Runs every task due now, earliest first, including tasks that those tasks
  // post for now; stops after kPumpLimit tasks so that a task re-posting itself
  // cannot hang the loop (logged). Returns the number of tasks run.
  std::size_t pump();
  static constexpr std::size_t kPumpLimit = 100000;

  // Tasks waiting (due or not).
  std::size_t pending() const;
  // Due time of the earliest task, or a negative value when empty.
  double nextDue() const;
  // Drops every waiting task without running it.
  void clear();

 private:
  struct Entry {
    double due;
    std::uint64_t seq;
    Task task;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.due != b.due ? a.due > b.due : a.seq > b.seq;
    }
  };
  const Clock& clock_;
  mutable vz::Mutex mutex_;
  std::priority_queue<Entry, std::vector<Entry>, Later> tasks_ GUARDED_BY(mutex_);
  std::uint64_t nextSeq_ GUARDED_BY(mutex_) = 0;
};

// The process's main queue, on clock().
VZ_API TaskQueue& mainQueue();

// Shorthands for the main queue (dispatch_async / dispatch_after on the main queue).
inline void async(Task task) { mainQueue().post(std::move(task)); }
inline void after(double seconds, Task task) { mainQueue().postAfter(seconds, std::move(task)); }
// Main thread: advance the clock by seconds, then pump the main queue.
VZ_API std::size_t advanceAndPump(double seconds);

// A concurrent queue on a fixed set of worker threads. post: any thread.
// Tasks start in posting order and may run in parallel. The destructor lets
// running tasks finish, drops those not started, and joins the threads.
class VZ_API WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(Task task);
  // Blocks until no task is queued or running (not from a worker thread).
  void waitIdle();
  unsigned threadCount() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void run();
  vz::Mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<Task> queue_ GUARDED_BY(mutex_);
  unsigned running_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

// The global concurrent queue (dispatch_get_global_queue): one worker per core, 2 to 8.
VZ_API WorkerPool& globalQueue();
inline void globalAsync(Task task) { globalQueue().post(std::move(task)); }

}  // namespace vz::dispatch
