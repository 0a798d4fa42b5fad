// A tap on the device's audio output, so the screen recorder hears the game.
//
// installAudioTap() puts a pass-through output in front of the process's
// output (vz::audio::output()). Over a mixing output (SDL2, WAV, null) the
// sound sink hears the mix as the device plays it, as one stream (the tap's);
// over one without a mix (a test's fake) every stream opened through the tap
// afterwards hands each block of samples to the sink and then to the device
// unchanged. The host installs it at start, after choosing the output backend.
//
// Threads: the sink is called on the device's thread (the mix) or on the
// thread that queues the samples; setSoundSink may be called anywhere.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/api.h"

namespace vz::recorder {

// `stream` names the stream the samples come from (stable while it is open).
// count 0: that stream has closed.
using SoundSink = std::function<void(const void* stream, const std::int16_t* samples, size_t count, int rate,
                                     int channels)>;

// Idempotent. False when the output is not the tap afterwards (cannot happen
// unless someone replaces it later).
VZ_API bool installAudioTap();
// Puts the wrapped output back when the tap is still installed.
VZ_API void removeAudioTap();
VZ_API bool audioTapInstalled();
VZ_API void setSoundSink(SoundSink sink);

}  // namespace vz::recorder
