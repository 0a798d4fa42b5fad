// The SDL2 backend: one SDL audio device per stream, fed by SDL's own queue.
//
// Closing a device stops its output at once, then waits for SDL's audio
// thread, which sleeps two buffer lengths (46 ms at 44.1 kHz) to let the
// device drain before it ends. That wait happens on a closer thread of its
// own, so neither the end of a scene nor the process's exit waits for it; an
// open waits for closes still under way (the device calls are made one at a
// time, and the subsystem's count of users stays in order).
#include <SDL.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "platform/audio/audio_output.h"
#include "platform/log.h"

namespace vz::audio {
namespace {

// Held over every open and close. Never destroyed: a closer may still hold
// it while the process exits.
std::mutex& deviceMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

void closeDevice(SDL_AudioDeviceID dev) {
  std::lock_guard<std::mutex> lock(deviceMutex());
  SDL_CloseAudioDevice(dev);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

class SdlStream : public Stream {
 public:
  SdlStream(SDL_AudioDeviceID dev, int rate, int channels) : dev_(dev), rate_(rate), channels_(channels) {}
  ~SdlStream() override {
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
    std::lock_guard<std::mutex> lock(deviceMutex());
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

}  // namespace

std::unique_ptr<Output> makeSdlOutput() { return std::make_unique<SdlOutput>(); }

}  // namespace vz::audio
