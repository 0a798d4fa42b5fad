// The SDL2 audio backend as its module (libvzaudio_sdl.so) gives it to
// libvzaudio: the device is opened with SDL2 and its dependencies (PulseAudio,
// ALSA, X11 and Wayland client libraries) loaded the first time a stream is
// opened on the SDL output, so a process that plays no sound never loads them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/audio/audio_output.h"

namespace vz::audio {

struct SdlModule {
  // Opens an SDL audio device of 16-bit samples that pulls from
  // render(context, out, frames) on SDL's audio thread, running. *rate and
  // *channels come in as wished and go out as the device plays; *bufferFrames
  // is the device's buffer. Null (logged) when it cannot be opened.
  void* (*openDevice)(int* rate, int* channels, int* bufferFrames, void (*render)(void*, int16_t*, size_t),
                      void* context);
  // Stops the pulls at once; the device itself closes on a closer thread.
  void (*closeDevice)(void* device);
  void (*waitForCloses)();  // see waitForSdlCloses()
};

}  // namespace vz::audio

// Exported by the module; resolved through vz::Module.
extern "C" const vz::audio::SdlModule* vz_audio_sdl();
