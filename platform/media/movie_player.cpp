/*
 * Plays a movie by matching pictures decoded on a background thread to a clock kept on the main
 * thread. createWithURL() opens the source and starts run(), which fills queue_ and feeds the
 * sound stream; currentPicture() takes pictures out by currentTime() and so makes room for more.
 * mutex_ guards what both threads touch, and changed_ wakes either side. Movie time is counted
 * from anchors that setRate() renews, and a chain of delayed checks detects the end, stops the
 * clock and posts the notification.
 */
#include "platform/media/movie_player.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/media/audio_player.h"
#include "platform/media/media_backend.h"
#include "platform/notify/notify.h"
#include "platform/thread_annotations.h"

namespace vz::media {
namespace {

// Pictures decoded ahead of the one shown.
constexpr size_t kAhead = 4;
// Sound queued ahead of the output beyond this many seconds is dropped (a host
// making frames much faster than real time would otherwise pile it up).
constexpr double kMaxQueuedSoundSeconds = 8;

}  // namespace

// The backend's decoder of the file (media_backend.h); its info does not change.
struct MoviePlayer::Decoder {
  std::unique_ptr<MovieSource> source;
};

std::shared_ptr<MoviePlayer> MoviePlayer::createWithURL(const std::string& url) {
  std::shared_ptr<MoviePlayer> p(new MoviePlayer);
  const std::string path = pathFromFileUrl(url);
  // From here on, each failure returns a player whose decoder_ is null; setRate() and
  // currentPicture() test for that and do nothing.
  if (path.empty()) {
    p->error_ = url.empty() ? "no movie file" : "not a file URL: " + url;
    vz::log("[movie] %s", p->error_.c_str());
    return p;
  }
  std::shared_ptr<MediaBackend> media = backend();
  std::unique_ptr<MovieSource> source;
  if (!media) p->error_ = "the movie decoder (libvzmedia_ffmpeg.so) cannot be loaded";
  else source = media->openMovie(path, &p->error_);
  if (!source) {
    vz::log("[movie] %s", p->error_.c_str());
    return p;
  }
  const MovieInfo& info = source->info();
  p->duration_ = info.duration;
  p->frameSeconds_ = info.frameSeconds;
  if (info.audioStream >= 0) {
    // A missing output is not an error: stream_ stays null and run() then asks the source for no
    // sound.
    p->stream_ = audio::output()->open(info.audioRate, info.audioChannels);
    if (!p->stream_) vz::log("[movie] no audio output; %s plays without sound", path.c_str());
  }
  auto d = std::make_unique<Decoder>();
  d->source = std::move(source);
  p->decoder_ = std::move(d);
  // The thread starts last because run() uses decoder_ and stream_ at once. It gets a raw pointer,
  // since a shared one would keep the player alive; the destructor joins the thread before the
  // members go.
  p->thread_ = std::thread([raw = p.get()] { raw->run(); });
  return p;
}

MoviePlayer::~MoviePlayer() {
  {
    vz::MutexLock lock(mutex_);
    // Set under the lock so that a decoder about to wait cannot miss it.
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Cleared after the join, when nothing can queue more sound.
  if (stream_) stream_->clear();
}

void MoviePlayer::setRate(float rate) {
  // Written this way round so that NaN also becomes 0.
  if (!(rate > 0)) rate = 0;
  if (decoder_ == nullptr) return;  // nothing to play: the rate stays 0
  double now = dispatch::clock().now();
  // Must be read before rate_ and hostAnchor_ change, as it is computed from them. On the host
  // clock, anchors 2 and 10 at rate 1 give 5 at host time 13; from there rate 2 reaches 7 one
  // second later.
  mediaAnchor_ = currentTime();
  hostAnchor_ = now;
  if (rate > 0 && ended_) rate = 0;  // at the end: stays paused on the last picture
  rate_ = rate;
  {
    vz::MutexLock lock(mutex_);
    // A pause leaves audioRate_ alone, so sound decoded meanwhile is still stretched for the last
    // playing rate.
    if (rate > 0) audioRate_ = rate;
    audioPaused_ = rate == 0;
    if (stream_) {
      if (rate > 0) stream_->resume();
      else stream_->pause();
      soundAnchor_ = stream_->heardSeconds();
    }
  }
  changed_.notify_all();
  scheduleEndCheck();
}

double MoviePlayer::currentTime() const {
  double t = mediaAnchor_ + (dispatch::clock().now() - hostAnchor_) * rate_;
  // soundAnchor_ is empty when the output reports no heard time, and the host clock then serves
  // alone. The lock ends with this block because endTime() takes mutex_ itself.
  if (rate_ > 0 && soundAnchor_) {
    std::lock_guard lock(mutex_);
    // The sound heard is the clock while there is sound to hear; after it
    // the host clock goes on.
    if (stream_ && stream_->queued() > 0)
      if (const std::optional<double> heard = stream_->heardSeconds())
        t = mediaAnchor_ + (*heard - *soundAnchor_) * rate_;
  }
  double end = endTime();
  // An end of 0 means unknown, so the time is not capped.
  return end > 0 ? std::min(t, end) : t;
}

double MoviePlayer::endTime() const {
  vz::MutexLock lock(mutex_);
  // -1 until run() has read everything; after that the real end of the pictures replaces the
  // container's duration.
  return lastPictureEnd_ >= 0 ? lastPictureEnd_ : duration_;
}

std::shared_ptr<const ui::PlanarPicture> MoviePlayer::currentPicture(double maxWaitSeconds) {
  if (!decoder_ || !decoder_->source->info().hasVideo) return nullptr;
  // Taken before the lock, which currentTime() may need itself, and kept fixed through the wait.
  const double t = currentTime();
  // The wait is bounded in real time, whatever pace the host clock keeps.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                              std::chrono::duration<double>(std::max(0.0, maxWaitSeconds)));
  vz::MutexLock lock(mutex_);
  while (true) {
    bool popped = false;
    // Skips to the newest picture due: at t = 0.10 with 0, 0.04, 0.08 and 0.12 queued, it shows
    // 0.08 and leaves 0.12. The very first picture is taken even if early.
    while (!queue_.empty() && (queue_.front().time <= t + 1e-6 || !current_)) {
      current_ = queue_.front().image;
      currentTime_ = queue_.front().time;
      queue_.pop_front();
      popped = true;
    }
    // Wakes run(), which may be waiting for room in the queue.
    if (popped) changed_.notify_all();
    // Behind: the picture due now is still being decoded.
    const bool due = !current_ || currentTime_ + frameSeconds_ <= t + 1e-6;
    // Waiting only helps when the queue is empty and the current picture has run out. A picture at
    // 0.08 lasting 0.04 still covers t = 0.10, so it is returned at once.
    if (!queue_.empty() || eof_ || !due || stopping_) break;
    if (changed_.wait_until(lock.native(), deadline) == std::cv_status::timeout) break;
  }
  return current_;
}

void MoviePlayer::scheduleEndCheck() {
  // The new number makes checks already scheduled stale; checkEnd() ignores them.
  uint64_t generation = ++endGeneration_;
  if (rate_ <= 0 || ended_) return;
  double left = endTime() - currentTime();
  // Converts movie time to host time: 6 s left at rate 2 is 3 s. The floor of 20 ms keeps repeated
  // checks from spinning, as when the duration is unknown.
  double delay = std::max(0.02, left / rate_);
  if (!(left > 0)) delay = 0.02;
  // A weak pointer, so a pending check does not keep the player alive.
  std::weak_ptr<MoviePlayer> weak = weak_from_this();
  dispatch::after(delay, [weak, generation] {
    if (auto self = weak.lock()) self->checkEnd(generation);
  });
}

void MoviePlayer::checkEnd(uint64_t generation) {
  if (generation != endGeneration_ || ended_ || rate_ <= 0) return;
  bool atEnd = false;
  {
    vz::MutexLock lock(mutex_);
    // Works the time out from the anchors because currentTime() may lock mutex_, which is held
    // here.
    atEnd = eof_ && lastPictureEnd_ >= 0 && queue_.empty() &&
            mediaAnchor_ + (dispatch::clock().now() - hostAnchor_) * rate_ >= lastPictureEnd_ - 1e-6;
  }
  if (!atEnd) {
    scheduleEndCheck();
    return;
  }
  currentPicture(0);  // the last picture becomes the one shown
  // The time is frozen before rate_ drops to 0, and the notification goes last so that observers
  // find the player already stopped.
  mediaAnchor_ = currentTime();
  hostAnchor_ = dispatch::clock().now();
  ended_ = true;
  rate_ = 0;
  notify::centre().post(kMovieDidPlayToEnd, this);
}

void MoviePlayer::run() {
  pthread_setname_np(pthread_self(), "MoviePlayer");
  MovieSource& source = *decoder_->source;
  const MovieInfo& info = source.info();
  bool soundDropped = false;
  double lastVideoEnd = -1;
  for (bool reading = true; reading;) {
    float rate;
    bool wantSound;
    {
      vz::MutexLock lock(mutex_);
      if (stopping_) return;
      rate = audioRate_;
      wantSound = stream_ != nullptr;
    }
    // Decoding runs without the lock, so the main thread is not held up by it.
    MoviePiece piece = source.next(rate, wantSound);
    switch (piece.kind) {
      case MoviePiece::Kind::Failed: return;
      case MoviePiece::Kind::End: reading = false; break;
      case MoviePiece::Kind::Picture: {
        lastVideoEnd = piece.time + frameSeconds_;
        ++decoded_;
        vz::MutexLock lock(mutex_);
        // Holds decoding at kAhead pictures. Sound comes from the same source in order, so it
        // waits too.
        changed_.wait(lock.native(), [&]() REQUIRES(mutex_) { return stopping_ || queue_.size() < kAhead; });
        if (stopping_) return;
        queue_.push_back({piece.time, std::move(piece.picture)});
        changed_.notify_all();
        break;
      }
      case MoviePiece::Kind::Sound: {
        vz::MutexLock lock(mutex_);
        if (!stream_) break;
        // Samples over rate times channels gives seconds: for 44100 Hz stereo the limit is 705600
        // samples.
        if (double(stream_->queued()) / (double(info.audioRate) * info.audioChannels) > kMaxQueuedSoundSeconds) {
          if (!soundDropped) vz::log("[movie] the sound is more than %.0f s ahead; dropping some", kMaxQueuedSoundSeconds);
          soundDropped = true;
          break;
        }
        stream_->queue(piece.samples, piece.count);
        break;
      }
    }
  }
  vz::MutexLock lock(mutex_);
  // Set together with lastPictureEnd_ under one lock, so checkEnd() sees both or neither. Without
  // pictures the duration serves as the end.
  eof_ = true;
  lastPictureEnd_ = lastVideoEnd >= 0 ? lastVideoEnd : duration_;
  changed_.notify_all();
}

std::shared_ptr<PlayerLayer> PlayerLayer::create(std::shared_ptr<MoviePlayer> player) {
  return std::make_shared<PlayerLayer>(std::move(player));
}

PlayerLayer::PlayerLayer(std::shared_ptr<MoviePlayer> player) : player_(std::move(player)) {
  setContentsGravity(ui::ContentsGravity::ResizeAspect);
}

std::shared_ptr<const ui::PlanarPicture> PlayerLayer::videoContents() const {
  // Drawing is what drives the picture queue, and with the default wait it can block for up to
  // 0.25 s.
  return player_ ? player_->currentPicture() : nullptr;
}

}  // namespace vz::media
