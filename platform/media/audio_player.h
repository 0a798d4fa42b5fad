// The platform's audio player: one sound file, played a number of times on the
// device's audio output (the same output the video's sound uses).
//
// Thread: create, play and stop on one thread (the host's main thread). The
// samples are fed to the output by the player's own thread while it plays.
// Ownership: the player owns its decoded samples and its output stream; both
// go when it is stopped or destroyed. Nothing throws.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/media/sound_file.h"

namespace vz::media {

// "file:///a%20b/c.mp3" -> "/a b/c.mp3"; a plain path is returned as is; any
// other scheme (or a malformed escape) gives "".
std::string pathFromFileUrl(const std::string& url);

class AudioPlayer {
 public:
  // Decodes the whole file named by a file URL (or path). nullptr plus one log
  // line when the URL is empty or not a file, or the file cannot be decoded.
  static std::shared_ptr<AudioPlayer> createWithContentsOfURL(const std::string& url);

  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // 0: play once; n > 0: n repeats after the first play; negative: until stopped.
  void setNumberOfLoops(int loops) { loops_ = loops; }
  int numberOfLoops() const { return loops_; }

  // Opens the audio output and starts playing from the start. False (logged)
  // when the output cannot be opened; true when already playing.
  bool play();
  // Stops at once and drops what is queued; harmless when not playing.
  void stop();
  // True from play() until stop() or until every repeat has been queued and
  // played out.
  bool isPlaying() const;

  const PcmSound& sound() const { return sound_; }
  double duration() const;  // seconds of one play

 private:
  explicit AudioPlayer(PcmSound sound);
  void feed(int loops);

  struct Output;  // the audio-output stream, defined with the backend
  PcmSound sound_;
  int loops_ = 0;
  std::unique_ptr<Output> output_;
  std::thread feeder_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> playing_{false};
};

}  // namespace vz::media
