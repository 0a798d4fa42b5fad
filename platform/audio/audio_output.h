// The device's audio output: open a stream at a rate and channel count, queue
// interleaved signed 16-bit samples into it, pause, resume and clear it, set
// its volume, and ask how much of it has been played and heard.
//
// The real backends (SDL2, WAV, null) are one device for the process with a
// mixer of streams over it (mixer.h): streams of any rate and channel count
// play together, resampled to the device's rate.
//
// Thread: a Stream may be used from one thread at a time (its owner's);
// the process-wide output may be opened from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/api.h"

namespace vz::audio {

class VZ_API Stream {
 public:
  virtual ~Stream() = default;
  virtual int rate() const = 0;
  virtual int channels() const = 0;
  // Appends `count` interleaved samples (count / channels sample frames).
  // Returns false when the device refused them.
  virtual bool queue(const int16_t* samples, size_t count) = 0;
  // Interleaved samples queued and not yet played.
  virtual size_t queued() const = 0;
  virtual void pause() = 0;   // streams open paused
  virtual void resume() = 0;
  virtual void clear() = 0;   // drops everything queued
  // Linear gain (0 silent, 1 as queued; clamped to 0..1).
  virtual void setVolume(float gain) { (void)gain; }
  // Sample frames of this stream the device has taken so far (clear() keeps
  // the count; what it dropped was never played).
  virtual uint64_t played() const = 0;
  // Seconds of this stream heard by now: played() less the device's latency,
  // moving on smoothly between the device's pulls. Null when the output keeps
  // no time of its own (the null output): then nothing should follow it.
  virtual std::optional<double> heardSeconds() const { return std::nullopt; }
};

// Receives the mix as the device plays it (the device's thread): interleaved
// 16-bit sample frames at the device's rate and channels.
using MixTap = std::function<void(const int16_t* samples, size_t frames, int rate, int channels)>;

class VZ_API Output {
 public:
  virtual ~Output() = default;
  // A new stream, paused, or null when the device cannot be opened (the
  // backend logs why).
  virtual std::unique_ptr<Stream> open(int rate, int channels) = 0;
  // Hands the mix to `tap` from now on (empty: no tap). False when the
  // output has no mix (each stream plays on its own); the caller then taps
  // the streams.
  virtual bool setMixTap(MixTap tap) { (void)tap; return false; }
};

// The process's output (never null): SDL2's audio unless another was installed.
VZ_API std::shared_ptr<Output> output();
// Installs `o` as the process's output (null restores SDL2's).
VZ_API void setOutput(std::shared_ptr<Output> o);

VZ_API std::unique_ptr<Output> makeSdlOutput();
// The SDL2 device closes on a closer thread so that neither the game nor the
// process's exit waits for the driver's drain. Blocks until every close begun
// so far has finished (for a leak checker's clean exit, or a test).
VZ_API void waitForSdlCloses();
// A mixer over a device that plays nothing: it takes the mix at real time, at
// 48 kHz stereo, so played() counts as a device would, and keeps no time a
// picture should follow (heardSeconds() is null).
VZ_API std::unique_ptr<Output> makeNullOutput();
// A mixer over a device that writes what it plays, the mix, to
// <folder>/sound.wav (16-bit PCM, 48 kHz stereo; the folder is made as needed),
// taken at real time from the first open on, silence included. The sizes in
// the header are kept right after every write. A file that cannot be made is
// logged and the opens answer null.
VZ_API std::unique_ptr<Output> makeWavOutput(const std::filesystem::path& folder);

// Test backend: keeps every sample queued, in order, per stream; plays
// nothing until told to. Thread-safe.
class VZ_API RecordingOutput : public Output {
 public:
  struct Record {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // everything ever queued
    size_t played = 0;             // samples consumed by play()
    size_t cleared = 0;            // samples dropped by clear()
    int pauses = 0, resumes = 0, clears = 0;
    bool running = false;
    bool closed = false;
  };

  bool failOpen = false;       // open() answers null
  bool playInstantly = false;  // queued samples count as played at once
  // The fake's device clock: while set, a thread of the fake plays every
  // running stream's queued samples at `consumeSpeed` times its rate (0.9:
  // a device slower than nominal), and heardSeconds() answers what that
  // consumption has reached. Set before streams are opened.
  double consumeSpeed = 0;
  ~RecordingOutput() override;

  std::unique_ptr<Stream> open(int rate, int channels) override;
  // Marks up to `count` queued samples of stream `i` played.
  void play(size_t i, size_t count);
  size_t streamCount() const;
  Record record(size_t i) const;

 private:
  friend class RecordingStream;
  void consume();
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Record>> records_;
  std::thread consumer_;
  bool stopping_ = false;
};

}  // namespace vz::audio
