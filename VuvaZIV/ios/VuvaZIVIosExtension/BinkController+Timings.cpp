/*
 * Keeps one zero-initialised set of counters for the process, which the C functions copy out,
 * ignoring a null target, or zero.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController+Timings.h"

namespace vz::video_timings {

VuvaZIVVideoTimings& counters() {
  static VuvaZIVVideoTimings c{};
  return c;
}

}  // namespace vz::video_timings

extern "C" void VuvaZIV_getVideoTimings(VuvaZIVVideoTimings* out) {
  if (out) *out = vz::video_timings::counters();
}

extern "C" void VuvaZIV_resetVideoTimings(void) { vz::video_timings::counters() = {}; }
