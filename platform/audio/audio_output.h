// The device's audio output: open a stream at a rate and channel count, queue
// interleaved signed 16-bit samples into it, pause, resume and clear it.
//
// Thread: a Stream may be used from one thread at a time (its owner's);
// the process-wide output may be opened from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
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
};

class VZ_API Output {
 public:
  virtual ~Output() = default;
  // A new stream, paused, or null when the device cannot be opened (the
  // backend logs why).
  virtual std::unique_ptr<Stream> open(int rate, int channels) = 0;
};

// The process's output (never null): SDL2's audio unless another was installed.
VZ_API std::shared_ptr<Output> output();
// Installs `o` as the process's output (null restores SDL2's).
VZ_API void setOutput(std::shared_ptr<Output> o);

VZ_API std::unique_ptr<Output> makeSdlOutput();
// SDL2 devices close on a closer thread so that neither the game nor the
// process's exit waits for the driver's drain. Blocks until every close begun
// so far has finished (for a leak checker's clean exit, or a test).
VZ_API void waitForSdlCloses();
// Plays nothing and keeps nothing: every queued sample counts as played.
VZ_API std::unique_ptr<Output> makeNullOutput();
// Writes each stream, in the order they are opened, to <folder>/sound_<n>.wav
// (n from 1; 16-bit PCM at the stream's rate and channels; the folder is made
// as needed) as its samples are queued; every queued sample counts as played
// and clear() keeps what is written. A file that cannot be made is logged and
// the open answers null. Its streams do not refer back to it.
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

  std::unique_ptr<Stream> open(int rate, int channels) override;
  // Marks up to `count` queued samples of stream `i` played.
  void play(size_t i, size_t count);
  size_t streamCount() const;
  Record record(size_t i) const;

 private:
  friend class RecordingStream;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Record>> records_;
};

}  // namespace vz::audio
