/*
 * Runs tasks in two places: a time-ordered queue emptied by whoever calls pump(), and a set of
 * worker threads fed from a deque. Each queue has its own mutex, released while a task runs, so a
 * task can post to the queue it came from. Moving the clock runs nothing by itself;
 * advanceAndPump() moves it first, so tasks that have just fallen due run in the same call.
 */
#include "platform/dispatch/dispatch.h"

#include <algorithm>
#include <cmath>

#include "platform/log.h"
#include "platform/thread_annotations.h"

namespace vz::dispatch {
namespace {

const std::thread::id& mainThreadId() {
  // The first call fixes the id for good, so it has to come from the main thread.
  static const std::thread::id id = std::this_thread::get_id();
  return id;
}

// Taken while the library loads, on the thread that loads it.
[[maybe_unused]] const bool g_mainRecorded = (mainThreadId(), true);

}  // namespace

void Clock::advance(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return;
  double now = now_.load(std::memory_order_relaxed);
  now_.store(now + seconds, std::memory_order_release);
}

Clock& clock() {
  static Clock* c = new Clock;  // never destroyed: worker threads may read it at exit
  return *c;
}

bool isMainThread() { return std::this_thread::get_id() == mainThreadId(); }

void TaskQueue::post(Task task) { postAfter(0, std::move(task)); }

void TaskQueue::postAfter(double seconds, Task task) {
  if (!task) return;
  if (!(seconds > 0)) seconds = 0;
  double due = clock_.now() + seconds;
  vz::MutexLock lock(mutex_);
  tasks_.push(Entry{due, nextSeq_++, std::move(task)});
}

std::size_t TaskQueue::pump() {
  std::size_t ran = 0;
  while (true) {
    Task task;
    {
      vz::MutexLock lock(mutex_);
      if (tasks_.empty() || tasks_.top().due > clock_.now()) break;
      // Tested after the due check, so the message appears only when due work remains: exactly
      // 100000 due tasks end the loop silently.
      if (ran == kPumpLimit) {
        vz::log("[dispatch] the main queue stopped after %zu tasks in one pump; %zu left for the next", ran,
                tasks_.size());
        break;
      }
      // priority_queue::top is const; the entry is popped right after.
      task = std::move(const_cast<Entry&>(tasks_.top()).task);
      tasks_.pop();
    }
    task();
    ++ran;
  }
  return ran;
}

std::size_t TaskQueue::pending() const {
  vz::MutexLock lock(mutex_);
  return tasks_.size();
}

double TaskQueue::nextDue() const {
  vz::MutexLock lock(mutex_);
  return tasks_.empty() ? -1.0 : tasks_.top().due;
}

void TaskQueue::clear() {
  // Declared outside the locked block so that the tasks are destroyed after the mutex is released;
  // a captured object's destructor may then use this queue.
  decltype(tasks_) dropped;
  {
    vz::MutexLock lock(mutex_);
    std::swap(dropped, tasks_);
  }
}

TaskQueue& mainQueue() {
  static TaskQueue* q = new TaskQueue(clock());  // never destroyed: other threads may post at exit
  return *q;
}

std::size_t advanceAndPump(double seconds) {
  clock().advance(seconds);
  return mainQueue().pump();
}

WorkerPool::WorkerPool(unsigned threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    vz::MutexLock lock(mutex_);
    // Set under the mutex so that a worker between testing its condition and going to sleep cannot
    // miss the change.
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(Task task) {
  if (!task) return;
  {
    vz::MutexLock lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::waitIdle() {
  vz::MutexLock lock(mutex_);
  idle_.wait(lock.native(), [this]() REQUIRES(mutex_) { return queue_.empty() && running_ == 0; });
}

void WorkerPool::run() {
  vz::MutexLock lock(mutex_);
  while (true) {
    wake_.wait(lock.native(), [this]() REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    // Raised under the same lock that pops the task, so waitIdle() cannot see an empty queue and a
    // zero count while a task is about to start.
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // captured state dies outside the lock
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

WorkerPool& globalQueue() {
  // hardware_concurrency() may return 0, which becomes 2; 16 becomes 8.
  static WorkerPool pool(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  return pool;
}

}  // namespace vz::dispatch
