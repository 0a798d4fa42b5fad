// The SDL2 backend, the module libvzaudio_sdl.so (loaded by the first stream
// opened on the SDL output, see sdl_module.h): the one SDL audio device of the
// process, whose callback pulls the mixer's render.
//
// Closing a device stops its output at once, then waits for SDL's audio
// thread, which sleeps two buffer lengths (46 ms at 44.1 kHz) to let the
// device drain before it ends. That wait happens on a closer thread of its
// own, so neither the end of a scene nor the process's exit waits for it; an
// open waits for closes still under way (the device calls are made one at a
// time, and the subsystem's count of users stays in order).
#include <SDL.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/audio/audio_output.h"
#include "platform/audio/sdl_module.h"
#include "platform/log.h"

namespace vz::audio {
namespace {

// Held over every open and close, with the count of closes begun and not
// finished. Never destroyed: a closer may still use them while the process exits.
struct Devices {
  std::mutex mutex;
  std::condition_variable closed;
  int closing = 0;
};
Devices& devices() {
  static Devices* d = new Devices;
  return *d;
}

void closeDevice(SDL_AudioDeviceID dev) {
  Devices& d = devices();
  std::lock_guard<std::mutex> lock(d.mutex);
  SDL_CloseAudioDevice(dev);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  --d.closing;
  d.closed.notify_all();
}

// One open device: SDL's callback hands the buffer to the mixer's render.
struct Opened {
  SDL_AudioDeviceID dev = 0;
  void (*render)(void*, int16_t*, size_t) = nullptr;
  void* context = nullptr;
  int channels = 1;
};

void SDLCALL callback(void* userdata, Uint8* stream, int len) {
  auto* o = static_cast<Opened*>(userdata);
  if (!o->render) {
    std::memset(stream, 0, size_t(len));
    return;
  }
  o->render(o->context, reinterpret_cast<int16_t*>(stream), size_t(len) / sizeof(int16_t) / size_t(o->channels));
}

void* openDevice(int* rate, int* channels, int* bufferFrames, void (*render)(void*, int16_t*, size_t), void* context) {
  if (*rate <= 0 || *channels < 1 || *channels > 8) {
    vz::log("[audio] cannot open %d Hz, %d channels", *rate, *channels);
    return nullptr;
  }
  // A device being closed may be the only one the driver has.
  Devices& d = devices();
  std::unique_lock<std::mutex> lock(d.mutex);
  d.closed.wait(lock, [&] { return d.closing == 0; });
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    vz::log("[audio] SDL audio init failed: %s", SDL_GetError());
    return nullptr;
  }
  auto* o = new Opened;
  o->render = render;
  o->context = context;
  SDL_AudioSpec want{};
  want.freq = *rate;
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(*channels);
  want.samples = 1024;
  want.callback = callback;
  want.userdata = o;
  SDL_AudioSpec have{};
  // Any rate and channel count the driver prefers: the mixer converts to it.
  o->dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                               SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (o->dev == 0) {
    vz::log("[audio] SDL_OpenAudioDevice(%d Hz, %d ch) failed: %s", *rate, *channels, SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    delete o;
    return nullptr;
  }
  o->channels = have.channels;
  *rate = have.freq;
  *channels = have.channels;
  *bufferFrames = have.samples;
  SDL_PauseAudioDevice(o->dev, 0);
  return o;
}

void closeOpened(void* device) {
  auto* o = static_cast<Opened*>(device);
  // No more pulls from here on: the mixer may go once this returns.
  SDL_LockAudioDevice(o->dev);
  o->render = nullptr;
  SDL_UnlockAudioDevice(o->dev);
  SDL_PauseAudioDevice(o->dev, 1);
  {
    std::lock_guard<std::mutex> lock(devices().mutex);
    ++devices().closing;
  }
  const SDL_AudioDeviceID dev = o->dev;
  try {
    std::thread([dev, o] {
      closeDevice(dev);
      delete o;
    }).detach();
  } catch (const std::system_error&) {
    closeDevice(dev);  // no thread to spare: close here
    delete o;
  }
}

void waitForCloses() {
  Devices& d = devices();
  std::unique_lock<std::mutex> lock(d.mutex);
  d.closed.wait(lock, [&] { return d.closing == 0; });
}

}  // namespace
}  // namespace vz::audio

// The module's factory.
extern "C" VZ_API const vz::audio::SdlModule* vz_audio_sdl() {
  static const vz::audio::SdlModule module{vz::audio::openDevice, vz::audio::closeOpened, vz::audio::waitForCloses};
  return &module;
}
