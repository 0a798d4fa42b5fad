// Pacing of a real-time host loop: when to present each frame.
//
// With a scene or movie whose sound plays on a clocked output (audio/sync.h),
// the picture follows the sound: a frame is presented when the sound heard
// reaches it, so when the device plays slower than nominal the picture waits
// for it, and when the picture falls behind it is presented at once (the
// decoder's rule restarts a sound the pictures lag by too much). Without
// such a sound (none, or the null output), the host's own clock paces: frame
// i is due i frame intervals after the first.
//
// Either way the wait is one absolute sleep to the frame's deadline on the
// monotonic clock (clock_nanosleep with TIMER_ABSTIME), so the present is on
// time however long the frame's work took. The sound's clock is read as a
// line fitted to its last kWindow readings against the monotonic clock, so
// the intervals stay even while the device's pulls jitter, and a device
// slower or faster than nominal is followed at its own rate; a reading off
// the line by more than kJumpSeconds kJumpReadings times in a row (a seek, a
// restarted sound) starts the fit again; a single one (the device's thread
// stalled) is left out.
//
// Thread: the host's main thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/api.h"

namespace vz::host {

class VZ_API Pacer {
 public:
  static constexpr size_t kWindow = 90;
  static constexpr double kJumpSeconds = 0.030;
  static constexpr int kJumpReadings = 3;
  explicit Pacer(double fps);

  // Sleeps until frame `i` (0: the first, presented at once) is due; returns
  // its deadline (monotonic seconds).
  double waitForFrame(uint64_t i);
  // Whether the last wait followed the sound.
  bool followedSound() const { return followed_; }
  // The monotonic clock in seconds.
  static double now();

 private:
  double interval_;
  struct Reading {
    double t, sound;
  };
  std::optional<double> anchor_;  // when frame 0 is due on the host's clock
  bool followed_ = false;
  std::deque<Reading> readings_;  // the sound heard against the monotonic clock
  int offLine_ = 0;               // readings in a row off the fitted line
};

}  // namespace vz::host
