// The platform's audio player: one sound file, played a number of times on the
// device's audio output (the same output the video's sound uses).
//
// Thread: create, play and stop on one thread (the host's main thread).
// Creating opens the file and its decoder only; the player's own thread
// decodes the samples as it feeds them to the output, so a long file does not
// hold up the caller, and keeps them for the repeats.
// Ownership: the player owns its decoder, its samples and its output stream;
// the stream goes when it is stopped or destroyed. Nothing throws.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/api.h"
#include "platform/media/sound_file.h"
#include "platform/thread_annotations.h"

namespace vz::media {

// "file:///a%20b/c.mp3" -> "/a b/c.mp3"; a plain path is returned as is; any
// other scheme (or a malformed escape) gives "".
VZ_API std::string pathFromFileUrl(const std::string& url);

class VZ_API AudioPlayer {
 public:
  // Opens the sound file named by a file URL (or path). nullptr plus one log
  // line when the URL is empty or not a file, or the file cannot be decoded.
  static std::shared_ptr<AudioPlayer> createWithContentsOfURL(const std::string& url);

  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // 0: play once; n > 0: n repeats after the first play; negative: until stopped.
  void setNumberOfLoops(int loops) { loops_ = loops; }
  int numberOfLoops() const { return loops_; }

  int sampleRate() const { return rate_; }
  int channels() const { return channels_; }

  // Opens the audio output and starts playing from the start. False (logged)
  // when the output cannot be opened; true when already playing.
  bool play();
  // Stops at once and drops what is queued; harmless when not playing.
  void stop();
  // True from play() until stop() or until every repeat has been queued and
  // played out.
  bool isPlaying() const;

 private:
  explicit AudioPlayer(std::unique_ptr<SoundDecoder> decoder);
  void feed(int loops);

  struct Output;  // the audio-output stream, defined with the backend
  int rate_ = 0, channels_ = 0;
  int loops_ = 0;
  // Touched by the feeder thread while it runs, else by the caller's thread.
  std::unique_ptr<SoundDecoder> decoder_;  // null once the file is decoded to its end
  std::vector<int16_t> samples_;           // everything decoded so far
  std::unique_ptr<Output> output_;
  std::thread feeder_;
  mutable vz::Mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::atomic<bool> playing_{false};
};

}  // namespace vz::media
