// One handle's sound: decoded samples wait in a bounded queue that the
// process-wide thread "Bink Snd" feeds to the device's audio output.
//
// Thread: push() from the decoding thread; the rest from the controller's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/audio/audio_output.h"

namespace vz::bink {

class SoundChannel {
 public:
  // Opens the device's output; null when it cannot be opened. The stream
  // starts running. `keepThread`: leave "Bink Snd" running after the last
  // channel closes.
  static std::shared_ptr<SoundChannel> open(int rate, int channels, bool keepThread);
  ~SoundChannel();

  // Appends decoded samples, the sound of the `seq`th frame decoded since
  // the open. Beyond kMaxPendingMs the oldest are dropped.
  void push(uint64_t seq, const int16_t* samples, size_t count);
  // Where the sound heard now is, in seconds of frames decoded since the open
  // (frame seq s starts at s / fps); null before any sound since the last
  // restart is heard, or on an output that keeps no time. Any thread.
  std::optional<double> heardAt(double fps) const;
  // Stops the sound and starts again with what is pushed from now on.
  void restart();
  void pause();
  void resume();
  // Nothing waiting and the device has played everything.
  bool dry() const;
  uint32_t drops() const;
  // Detaches from "Bink Snd" and closes the device's stream.
  void close();

  static constexpr int kDeviceLeadMs = 200;   // fed ahead of the device
  static constexpr int kMaxPendingMs = 2000;  // queued beyond the device

  // Moves samples to the device while it holds less than the lead (Bink Snd).
  void feed();

 private:
  SoundChannel(std::unique_ptr<audio::Stream> stream, bool keepThread);
  mutable std::mutex mutex_;
  std::unique_ptr<audio::Stream> stream_;
  // Ring of samples waiting for the device: `count_` from `head_` on.
  std::vector<int16_t> pending_;
  size_t head_ = 0, count_ = 0;
  std::vector<int16_t> chunk_;  // what one feed hands over
  size_t lead_ = 0;
  uint32_t drops_ = 0;
  // Since the last restart: the first sample pushed is the sound of frame
  // seq `baseSeq_`, and the stream had played `playedAtRestart_` frames.
  bool based_ = false;
  uint64_t baseSeq_ = 0;
  uint64_t playedAtRestart_ = 0;
  uint64_t droppedFrames_ = 0;  // pushed since then, never handed to the stream
  bool keepThread_ = false;
  bool closed_ = false;
};

bool soundThreadRunning();

}  // namespace vz::bink
