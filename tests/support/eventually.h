// Waiting in tests for what another thread (a worker, a server, the host's
// main loop) makes true.
//
// eventually polls `condition` until it holds or `timeout` passes and says
// whether it held; the condition runs on the calling thread, so it may also
// drive the loop that delivers the event (a host tick, a queue drain) before
// it looks. The poll backs off from 0 to 1 ms: an event that is already there
// costs no sleep, and a long wait costs little CPU. The timeout is a bound
// for a broken build, never the expected wait: a test that passes returns as
// soon as the event happens.
#pragma once
#include <algorithm>
#include <chrono>
#include <thread>

namespace vz::test {

inline constexpr std::chrono::seconds kEventually{20};

template <class Condition>
bool eventually(Condition&& condition, std::chrono::duration<double> timeout = kEventually) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  std::chrono::microseconds pause{0};
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2 + std::chrono::microseconds(10), std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vz::test
