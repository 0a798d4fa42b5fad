// The sound engine: one device for the process and a mixer of streams over it.
//
// Every stream opened on a Mixer has its own rate and channel count; what it
// queues is converted (libswresample) to the device's format as it is queued
// and waits in the stream's queue. The device pulls the mix from its own
// thread: every running stream's next samples times its volume, summed and
// clipped to 16 bits. A stream that starts sounding (opened, resumed, cleared
// or back from running dry) fades in over kRampMs, and the last kRampMs of
// what a stream has queued fade out (it may stop there), so neither end
// clicks; a stream fed ahead, as every player here is, never meets the fade.
//
// Backends are devices (the SDL2 device, the WAV writer, the null sink, a
// test's own): each pulls at its own pace and says how far behind the
// listener is (latency). A stream's played() counts its own samples taken by
// the device; heardSeconds() is that less the latency, moving smoothly
// between the device's pulls, so a picture can follow it.
//
// Threads: open() from any thread; a stream from one thread at a time; the
// device calls render() on its thread. Streams keep the mixer's state alive,
// so one may outlive the Mixer: it then plays nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/audio/audio_output.h"
#include "platform/api.h"

namespace vz::audio {

class VZ_API Device {
 public:
  // The device's thread: fill `frames` sample frames of interleaved 16-bit
  // samples at the device's rate and channels.
  using Render = std::function<void(int16_t* out, size_t frames)>;
  virtual ~Device() = default;
  // Starts pulling from `render`. *rate and *channels come in as wished and
  // go out as the device plays. False (logged) when the device cannot play.
  // The destructor stops the pulls before it returns.
  virtual bool start(Render render, int* rate, int* channels) = 0;
  // Seconds between a sample's render and its being heard.
  virtual double latency() const = 0;
  // Whether the device keeps real time a picture may follow (a sink that
  // throws the sound away keeps none).
  virtual bool clocked() const { return true; }
};

class VZ_API Mixer : public Output {
 public:
  static constexpr int kRampMs = 4;
  // The device is started by the first open (a process that plays nothing
  // opens no device). `rate` and `channels`: what the device is asked for.
  explicit Mixer(std::unique_ptr<Device> device, int rate = 48000, int channels = 2);
  ~Mixer() override;
  std::unique_ptr<Stream> open(int rate, int channels) override;
  bool setMixTap(MixTap tap) override;
  // The device's format once started (0 before).
  int deviceRate() const;
  int deviceChannels() const;

  struct Core;

 private:
  bool startDevice();
  std::shared_ptr<Core> core_;
  std::unique_ptr<Device> device_;
  int wantRate_, wantChannels_;
  std::once_flag started_;
};

// A device on a thread of its own that takes the mix at real time (by the
// monotonic clock, in steps of `stepMs`) and hands every block to `sink`
// (its thread; may be empty to throw the sound away).
VZ_API std::unique_ptr<Device> makeTimedDevice(std::function<void(const int16_t*, size_t frames, int rate, int channels)> sink,
                                               bool clocked, int stepMs = 5);

}  // namespace vz::audio
