// The SDL2 backend, the module libvzaudio_sdl.so (loaded by the first stream
// opened on the SDL output, see sdl_module.h): one SDL audio device per
// stream, fed by SDL's own queue.
//
// Closing a device stops its output at once, then waits for SDL's audio
// thread, which sleeps two buffer lengths (46 ms at 44.1 kHz) to let the
// device drain before it ends. That wait happens on a closer thread of its
// own, so neither the end of a scene nor the process's exit waits for it; an
// open waits for closes still under way (the device calls are made one at a
// time, and the subsystem's count of users stays in order).
#include <SDL.h>

#include <condition_variable>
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

class SdlStream : public Stream {
 public:
  SdlStream(SDL_AudioDeviceID dev, int rate, int channels) : dev_(dev), rate_(rate), channels_(channels) {}
  ~SdlStream() override {
    {
      std::lock_guard<std::mutex> lock(devices().mutex);
      ++devices().closing;
    }
    try {
      std::thread(closeDevice, dev_).detach();
    } catch (const std::system_error&) {
      closeDevice(dev_);  // no thread to spare: close here
    }
  }
  int rate() const override { return rate_; }
  int channels() const override { return channels_; }
  bool queue(const int16_t* samples, size_t count) override {
    if (SDL_QueueAudio(dev_, samples, static_cast<Uint32>(count * sizeof(int16_t))) != 0) {
      vz::log("[audio] SDL_QueueAudio failed: %s", SDL_GetError());
      return false;
    }
    return true;
  }
  size_t queued() const override { return SDL_GetQueuedAudioSize(dev_) / sizeof(int16_t); }
  void pause() override { SDL_PauseAudioDevice(dev_, 1); }
  void resume() override { SDL_PauseAudioDevice(dev_, 0); }
  void clear() override { SDL_ClearQueuedAudio(dev_); }

 private:
  SDL_AudioDeviceID dev_;
  int rate_;
  int channels_;
};

class SdlOutput : public Output {
 public:
  std::unique_ptr<Stream> open(int rate, int channels) override {
    if (rate <= 0 || channels < 1 || channels > 8) {
      vz::log("[audio] cannot open %d Hz, %d channels", rate, channels);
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
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = 1024;
    SDL_AudioSpec have{};
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
      vz::log("[audio] SDL_OpenAudioDevice(%d Hz, %d ch) failed: %s", rate, channels, SDL_GetError());
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return nullptr;
    }
    return std::make_unique<SdlStream>(dev, rate, channels);
  }
};

Output* makeOutput() { return new SdlOutput; }

void waitForCloses() {
  Devices& d = devices();
  std::unique_lock<std::mutex> lock(d.mutex);
  d.closed.wait(lock, [&] { return d.closing == 0; });
}

}  // namespace
}  // namespace vz::audio

// The module's factory.
extern "C" VZ_API const vz::audio::SdlModule* vz_audio_sdl() {
  static const vz::audio::SdlModule module{vz::audio::makeOutput, vz::audio::waitForCloses};
  return &module;
}
