// Timing counters of the video controller, for diagnostics (the summary of
// `vuvaziv play`, benchmarks). Read-only to callers; the controller adds to
// them on the host's main thread, and callers read them on that thread.
#pragma once
#include <stdint.h>

#include "platform/api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VuvaZIVVideoTimings {
  uint64_t frames;     // "nextFrame" calls that moved the primary video on
  uint64_t waitNs;     // time blocked in Wait_Bink_decode (all handles)
  uint64_t uploadNs;   // time in Finish_Bink_texture_update (all handles)
  uint64_t uploads;    // Finish_Bink_texture_update calls
} VuvaZIVVideoTimings;

// The counters so far (since the process started or the last reset).
VZ_API void VuvaZIV_getVideoTimings(VuvaZIVVideoTimings* out);
VZ_API void VuvaZIV_resetVideoTimings(void);

#ifdef __cplusplus
}

#include <chrono>

namespace vz::video_timings {

VuvaZIVVideoTimings& counters();

template <class F>
uint64_t timedNs(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace vz::video_timings
#endif
