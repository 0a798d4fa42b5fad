// A tap on the device's audio output, so the screen recorder hears the game.
//
// installAudioTap() puts a pass-through output in front of the process's
// output (vz::audio::output()): every stream opened through it afterwards
// hands each block of samples to the sound sink (when one is set) and then
// to the device unchanged. The host installs it at start, after choosing the
// output backend.
//
// Threads: the sink is called on the thread that queues the samples (a
// decoder's or a player's sound thread); setSoundSink may be called anywhere.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vz::recorder {

// `stream` names the stream the samples come from (stable while it is open).
// count 0: that stream has closed.
using SoundSink = std::function<void(const void* stream, const std::int16_t* samples, size_t count, int rate,
                                     int channels)>;

// Idempotent. False when the output is not the tap afterwards (cannot happen
// unless someone replaces it later).
bool installAudioTap();
// Puts the wrapped output back when the tap is still installed.
void removeAudioTap();
bool audioTapInstalled();
void setSoundSink(SoundSink sink);

}  // namespace vz::recorder
