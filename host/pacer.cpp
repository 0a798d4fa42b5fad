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
  const std::optional<audio::SyncPoint> p = audio::syncPoint();
  followed_ = p.has_value();
  if (p) {
    double at = t + (p->picture - p->sound);
    bool keep = true;  // the reading joins the fit
    if (!readings_.empty()) {
      // Least squares of sound against time, about the first reading.
      const double t0 = readings_.front().t;
      double n = 0, st = 0, ss = 0, stt = 0, sts = 0;
      for (const Reading& r : readings_) {
        const double x = r.t - t0;
        n += 1, st += x, ss += r.sound, stt += x * x, sts += x * r.sound;
      }
      const double var = n * stt - st * st;
      const double rate = readings_.size() >= 8 && var > 0 ? (n * sts - st * ss) / var : 1.0;
      const double base = (ss - rate * st) / n;
      const double predicted = base + rate * (t - t0);
      const bool offLine = std::abs(predicted - p->sound) > kJumpSeconds || !(rate > 0.5 && rate < 2);
      // One reading off the line is a stall of the device's thread, not a
      // new position: the line stands. Several in a row are a jump.
      offLine_ = offLine ? offLine_ + 1 : 0;
      if (offLine_ >= kJumpReadings) {
        readings_.clear();
        offLine_ = 0;
      } else if (readings_.size() >= 8) {
        at = t + (p->picture - predicted) / rate;
      }
      keep = !offLine || readings_.empty();
    }
    if (keep) readings_.push_back({t, p->sound});
    if (readings_.size() > kWindow) readings_.pop_front();
    deadline = at;
    anchor_ = deadline - double(i) * interval_;  // the host's clock takes over from here if the sound goes
  } else {
    readings_.clear();
    if (deadline < t - interval_) {
      // Far behind the host's clock (a stall): start the schedule again from
      // here rather than rush the frames it missed.
      *anchor_ += t - deadline;
      deadline = t;
    }
  }
  if (deadline > t) sleepUntil(deadline);
  return deadline;
}

}  // namespace vz::host
