#include "host/pacer.h"

#include <time.h>

#include <cerrno>
#include <cmath>

#include "platform/audio/sync.h"

namespace vz::host {
namespace {

void sleepUntil(double seconds) {
  timespec at{};
  at.tv_sec = time_t(seconds);
  at.tv_nsec = long((seconds - double(at.tv_sec)) * 1e9);
  if (at.tv_nsec >= 1000000000) {
    ++at.tv_sec;
    at.tv_nsec -= 1000000000;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace

Pacer::Pacer(double fps) : interval_(fps > 0 && std::isfinite(fps) ? 1.0 / fps : 1.0 / 25) {}

double Pacer::now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Pacer::waitForFrame(uint64_t i) {
  const double t = now();
  if (!anchor_) anchor_ = t - double(i) * interval_;
  double deadline = *anchor_ + double(i) * interval_;
  // The picture ready to be presented and the sound heard now: it is due
  // when the sound gets there.
  const std::optional<double> lead = audio::pictureLead();
  followed_ = lead.has_value();
  if (lead) {
    const double error = (t + *lead) - deadline;
    const double shift = std::abs(error) > kSnapSeconds ? error : error / 4;
    *anchor_ += shift;
    deadline += shift;
  } else if (deadline < t - interval_) {
    // Far behind the host's clock (a stall): start the schedule again from
    // here rather than rush the frames it missed.
    *anchor_ += t - deadline;
    deadline = t;
  }
  if (deadline > t) sleepUntil(deadline);
  return deadline;
}

}  // namespace vz::host
