// The platform's movie player (AVPlayer, AVPlayerLayer): one MPEG-4 file
// (H.264 or MPEG-4 video, AAC sound; whatever libavformat and libavcodec of
// the system read) played on the host clock, its picture shown by a player
// layer that the host's compositor draws, its sound on the device's audio
// output (vz::audio::output()).
//
// Thread: create, play, pause, setRate and currentPicture on the host's main
// thread. The player's own thread "MoviePlayer" reads and decodes a few
// pictures ahead (kept as planar 4:2:0, brought there by libswscale when the
// movie has another layout; the compositor converts them to RGB on the GL)
// and the sound (libswresample to 16-bit samples).
//
// Time: the movie's time runs on the host clock (vz::dispatch::clock()) at
// the player's rate, so a host that makes frames faster than real time still
// shows the pictures of each frame's time. The sound is queued as it is
// decoded and plays in real time. At a rate other than 1 the sound is
// resampled to last 1 / rate as long (pitch moves with it, as a tape would).
//
// End: the movie rests on its last picture, the rate drops to 0 (the
// platform's "pause at the end"), and kMovieDidPlayToEnd is posted through
// the notification centre from the main queue with the player as object.
//
// Ownership: the player owns its decoder, thread, pictures and output
// stream. A player made for a missing or unreadable file is a real player
// that reports error() and plays nothing, as the platform's does.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/api.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"
#include "platform/thread_annotations.h"

namespace vz::audio {
class Stream;
}

namespace vz::media {

// Posted on the main queue when a movie reaches its end; object: the MoviePlayer.
inline constexpr const char* kMovieDidPlayToEnd = "AVPlayerItemDidPlayToEndTimeNotification";

class VZ_API MoviePlayer : public std::enable_shared_from_this<MoviePlayer> {
 public:
  // A player for the file named by a file URL or path (empty: no file). Never null.
  static std::shared_ptr<MoviePlayer> createWithURL(const std::string& url);
  ~MoviePlayer();
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;

  // Why the file cannot be played; empty when it can.
  const std::string& error() const { return error_; }

  // play() is setRate(1); pause() is setRate(0). A negative or NaN rate counts as 0.
  void play() { setRate(1.0f); }
  void pause() { setRate(0.0f); }
  void setRate(float rate);
  float rate() const { return rate_; }

  // Seconds into the movie now: while its sound plays on an output that
  // keeps time, where the sound heard has got to (the picture follows the
  // sound); otherwise at the host clock's present time.
  double currentTime() const;
  // The container's duration in seconds (0 when unknown or no file).
  double duration() const { return duration_; }

  // The picture for currentTime(), null before
  // the first one is decoded or without video. Waits at most maxWaitSeconds
  // for the decoder to reach the present time; past the end, the last picture.
  std::shared_ptr<const ui::PlanarPicture> currentPicture(double maxWaitSeconds = 0.25);
  // Pictures decoded so far (for tests and figures).
  uint64_t picturesDecoded() const { return decoded_.load(); }

 private:
  struct Decoder;
  struct Picture {
    double time;
    std::shared_ptr<const ui::PlanarPicture> image;
  };
  MoviePlayer() = default;
  void run();
  void checkEnd(uint64_t generation);
  void scheduleEndCheck();
  double endTime() const;  // the last picture's end once known, else the duration

  std::string error_;
  double duration_ = 0;
  double frameSeconds_ = 1.0 / 25;

  // Main thread: the movie's clock.
  float rate_ = 0;
  double mediaAnchor_ = 0;  // movie time at hostAnchor_
  double hostAnchor_ = 0;
  std::optional<double> soundAnchor_;  // the stream's heard seconds at the anchor (a clocked output)
  bool ended_ = false;
  uint64_t endGeneration_ = 0;
  std::shared_ptr<const ui::PlanarPicture> current_;
  double currentTime_ = -1;  // the picture time of current_

  // Shared with the decoding thread, under mutex_.
  std::unique_ptr<Decoder> decoder_;
  mutable vz::Mutex mutex_;
  std::condition_variable changed_;
  std::deque<Picture> queue_ GUARDED_BY(mutex_);
  bool eof_ GUARDED_BY(mutex_) = false;
  double lastPictureEnd_ GUARDED_BY(mutex_) = -1;
  bool stopping_ GUARDED_BY(mutex_) = false;
  float audioRate_ GUARDED_BY(mutex_) = 1;  // the rate the sound is resampled for
  bool audioPaused_ GUARDED_BY(mutex_) = true;
  std::unique_ptr<audio::Stream> stream_;
  std::atomic<uint64_t> decoded_{0};
  std::thread thread_;
};

// The layer that shows a player's current picture (AVPlayerLayer): fitted
// into its bounds keeping the movie's aspect, as the platform's default
// gravity does. Main thread.
class VZ_API PlayerLayer : public ui::Layer {
 public:
  static std::shared_ptr<PlayerLayer> create(std::shared_ptr<MoviePlayer> player);
  explicit PlayerLayer(std::shared_ptr<MoviePlayer> player);
  std::shared_ptr<MoviePlayer> player() const { return player_; }
  std::shared_ptr<const ui::PlanarPicture> videoContents() const override;

 private:
  std::shared_ptr<MoviePlayer> player_;
};

}  // namespace vz::media
