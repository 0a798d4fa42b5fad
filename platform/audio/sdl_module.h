// The SDL2 audio backend as its module (libvzaudio_sdl.so) gives it to
// libvzaudio: the output is loaded with SDL2 and its dependencies (PulseAudio,
// ALSA, X11 and Wayland client libraries) the first time a stream is opened on
// it, so a process that plays no sound never loads them.
#pragma once
#include "platform/audio/audio_output.h"

namespace vz::audio {

struct SdlModule {
  Output* (*makeOutput)();  // a new output; the caller owns it
  void (*waitForCloses)();  // see waitForSdlCloses()
};

}  // namespace vz::audio

// Exported by the module; resolved through vz::Module.
extern "C" const vz::audio::SdlModule* vz_audio_sdl();
