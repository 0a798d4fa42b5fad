// The picture slaved to the sound: what a scene or movie on screen publishes
// about its picture and the sound heard with it, for the host's pacing.
//
// A player that shows pictures with sound on a clocked output publishes a
// source; the newest source published is the one followed. Its answer is two
// times on the player's own timeline, in seconds: the picture on screen and
// the sound heard now (what the device played less its latency). The host
// presents the next picture when the sound reaches it.
//
// Threads: publish and withdraw anywhere; the source is called on the thread
// that asks (the host's main thread), never after withdraw() has returned.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/api.h"

namespace vz::audio {

struct SyncPoint {
  double picture = 0;  // the start of the picture on screen
  double sound = 0;    // the sound heard now
};
// Null while it has nothing to follow (no sound yet, or an unclocked output).
using SyncSource = std::function<std::optional<SyncPoint>()>;

VZ_API uint64_t publishSync(SyncSource source);
VZ_API void withdrawSync(uint64_t id);
// The followed source's answer now; null when nothing is to be followed.
VZ_API std::optional<SyncPoint> syncPoint();
// How far the picture on screen is ahead of the sound heard now (seconds;
// negative: the picture is late); null when nothing is to be followed.
VZ_API std::optional<double> pictureLead();

}  // namespace vz::audio
