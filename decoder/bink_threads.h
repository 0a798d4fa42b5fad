// The decoder's threads: a named thread with a fixed stack and a priority
// relative to its creator, and the process-wide decode threads "BinkAsy<n>".
#pragma once
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace vz::bink {

// A joinable POSIX thread. `priorityStep` > 0 raises the thread above its
// creator's scheduling priority by that many nice steps where the system
// allows (silently kept equal otherwise). Owner thread only.
class NamedThread {
 public:
  NamedThread() = default;
  ~NamedThread() { join(); }
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;

  bool start(const char* name, size_t stackBytes, int priorityStep, std::function<void()> body);
  void join();
  bool running() const { return started_; }

 private:
  struct Start;
  pthread_t thread_{};
  bool started_ = false;
};

// Stack sizes as the device gives them; larger under sanitizers, whose
// instrumented frames need several times the room.
size_t stackSize(size_t deviceBytes);

// One step of a spin-wait, easy on a sibling hardware thread.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

inline constexpr int kDecodeThreads = 8;

// Starts decode thread n ("BinkAsy<n>", 96 KiB stack, the caller's
// priority). False for n outside 0-7 or a thread already started.
bool startDecodeThread(int n);
bool decodeThreadStarted(int n);
// Runs `job` on decode thread n, in order after jobs posted before. False
// when thread n is not started.
bool postDecodeJob(int n, std::function<void()> job);

}  // namespace vz::bink
