// The process-wide media backend, the null backend and the recording fake.
#include "platform/media/media_backend.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/log.h"
#include "platform/module.h"
#include "platform/service_slot.h"

namespace vz::media {
namespace {

// Calls the module's factory through a cast to a function without arguments. The returned pointer
// shares ownership of the module only, so releasing it does not delete the backend object.
std::shared_ptr<MediaBackend> loadFfmpegBackend() {
  std::shared_ptr<Module> module =
      Module::shared("libvzmedia_ffmpeg.so", "vz_media_backend", reinterpret_cast<const void*>(&backend));
  if (!module) return nullptr;
  // The module's backend is static in it: the pointer holds the module, which stays loaded.
  return std::shared_ptr<MediaBackend>(module, reinterpret_cast<MediaBackend* (*)()>(module->factory())());
}

// constinit sets the slot up at compile time, so static initialisers elsewhere can call backend()
// whatever order they run in.
constinit ServiceSlot<MediaBackend> g_backend{&loadFfmpegBackend};

// A refused sound is logged here, while a refused movie only fills `error`;
// MoviePlayer::createWithURL() logs that text.
class NullBackend : public MediaBackend {
 public:
  std::unique_ptr<SoundSource> openSound(const std::string& path) override {
    vz::log("[media] cannot decode sound %s: no media decoding on this device", path.c_str());
    return nullptr;
  }
  std::unique_ptr<MovieSource> openMovie(const std::string& path, std::string* error) override {
    if (error) *error = "no media decoding on this device: " + path;
    return nullptr;
  }
};

void takeTime(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Sample i of the ramp, interleaved over `channels`.
int16_t ramp(size_t i, int channels) {
  // i / channels is the frame and i % channels the channel: in stereo, sample 5 is frame 2 of
  // channel 1, so its value is 3. The modulus keeps the value within int16_t.
  return int16_t((i / size_t(channels) + i % size_t(channels)) % 32768);
}

class RampSound : public SoundSource {
 public:
  explicit RampSound(const RecordingBackend::Options& o)
      : rate_(o.soundRate), channels_(std::max(1, o.soundChannels)), total_(o.soundSamples), slow_(o.slowSeconds) {
    // total_ counts interleaved samples, not frames. A limit of 0 gives an empty sound; a negative
    // one leaves the length alone.
    if (o.endEarlyAfter >= 0) total_ = std::min(total_, size_t(o.endEarlyAfter));
  }
  int sampleRate() const override { return rate_; }
  int channels() const override { return channels_; }
  bool decodeSome(std::vector<int16_t>& out, size_t minSamples) override {
    takeTime(slow_);
    // At least one sample is asked for, so minSamples 0 still moves on, and the rest of the sound
    // caps it. With 8000 samples and minSamples 3000 the calls give 3000, 3000 and 2000; the last
    // returns false although it delivered samples.
    const size_t n = std::min(std::max<size_t>(minSamples, 1), total_ - next_);
    for (size_t i = 0; i < n; ++i) out.push_back(ramp(next_ + i, channels_));
    next_ += n;
    return next_ < total_;
  }

 private:
  int rate_, channels_;
  size_t total_;
  size_t next_ = 0;
  double slow_;
};

// Merges two timelines, pictures and sound, each with its own counter, and hands out whichever is
// due earlier.
class FlatMovie : public MovieSource {
 public:
  explicit FlatMovie(const RecordingBackend::Options& o) : o_(o) {}
  const MovieInfo& info() const override { return o_.movie; }
  MoviePiece next(float soundRate, bool wantSound) override {
    takeTime(o_.slowSeconds);
    MoviePiece piece;
    // pieces_ counts pictures and sound blocks together. Failure is tested before the early end,
    // so it wins when both limits are equal.
    if (o_.failAfter >= 0 && pieces_ >= o_.failAfter) {
      piece.kind = MoviePiece::Kind::Failed;
      return piece;
    }
    if (o_.endEarlyAfter >= 0 && pieces_ >= o_.endEarlyAfter) return piece;  // End
    const MovieInfo& m = o_.movie;
    // Multiplying the count avoids summing rounding errors. A 1 s movie at 0.04 s gives pictures 0
    // to 24; picture 25 would fall at 1.0, which is not below the duration.
    const double at = pictures_ * m.frameSeconds;
    const bool pictureDue = m.hasVideo && at < m.duration;
    const double soundAt = double(soundFrames_) / std::max(1, m.audioRate);
    const bool soundDue = wantSound && m.audioStream >= 0 && m.audioRate > 0 && soundAt < m.duration;
    ++pieces_;
    // On equal times the picture goes first, so a movie with both starts with its picture at 0.
    if (soundDue && (!pictureDue || soundAt < at)) {
      // One frame's time of sound, at the rate asked.
      const int channels = std::max(1, m.audioChannels);
      // At 8000 Hz and 0.04 s a block is 320 frames at rate 1 and 160 at rate 2. The lower bound
      // on soundRate prevents a division by zero.
      const size_t frames = std::max<size_t>(1, size_t(m.frameSeconds * m.audioRate / std::max(soundRate, 0.01f)));
      block_.clear();
      for (size_t i = 0; i < frames * size_t(channels); ++i) block_.push_back(ramp(sent_ + i, channels));
      // sent_ counts samples given out, so the ramp runs on unbroken across rate changes;
      // soundFrames_ counts movie time, so it grows by the unstretched 320.
      sent_ += block_.size();
      soundFrames_ += size_t(m.frameSeconds * m.audioRate);
      piece.kind = MoviePiece::Kind::Sound;
      piece.time = soundAt;
      piece.samples = block_.data();
      piece.count = block_.size();
      return piece;
    }
    if (!pictureDue) {
      // End is not a piece. Without this, repeated calls at the end would creep up to failAfter
      // and turn into Failed.
      --pieces_;
      return piece;  // End
    }
    auto picture = std::make_shared<ui::PlanarPicture>();
    picture->width = m.width;
    picture->height = m.height;
    picture->y.assign(size_t(m.width) * m.height, uint8_t(pictures_ % 256));
    // 128 is neutral chroma, so the pictures are plain grey.
    picture->cb.assign(size_t(picture->chromaWidth()) * picture->chromaHeight(), 128);
    picture->cr = picture->cb;
    piece.kind = MoviePiece::Kind::Picture;
    piece.time = at;
    piece.picture = std::move(picture);
    ++pictures_;
    return piece;
  }

 private:
  RecordingBackend::Options o_;
  long pieces_ = 0, pictures_ = 0;
  size_t soundFrames_ = 0, sent_ = 0;
  std::vector<int16_t> block_;
};

}  // namespace

std::shared_ptr<MediaBackend> backend() { return g_backend.get(); }

void setBackend(std::shared_ptr<MediaBackend> b) { g_backend.set(std::move(b)); }

std::shared_ptr<MediaBackend> makeNullBackend() { return std::make_shared<NullBackend>(); }

// --- RecordingBackend --------------------------------------------------------------

void RecordingBackend::setOptions(Options options) {
  // An opened source keeps its own copy of the options, so a change affects later opens only.
  std::lock_guard lock(mutex_);
  options_ = std::move(options);
}

std::vector<std::string> RecordingBackend::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::unique_ptr<SoundSource> RecordingBackend::openSound(const std::string& path) {
  Options o;
  {
    // One lock covers the record and the options copy, so each open is listed before it can fail
    // and uses one consistent set of options.
    std::lock_guard lock(mutex_);
    opened_.push_back("sound " + path);
    o = options_;
  }
  if (o.failOpen) {
    vz::log("[media] cannot decode sound %s: the test refused it", path.c_str());
    return nullptr;
  }
  return std::make_unique<RampSound>(o);
}

std::unique_ptr<MovieSource> RecordingBackend::openMovie(const std::string& path, std::string* error) {
  Options o;
  {
    std::lock_guard lock(mutex_);
    opened_.push_back("movie " + path);
    o = options_;
  }
  // A movie with neither pictures nor sound is refused too, as the interface requires.
  if (o.failOpen || (!o.movie.hasVideo && o.movie.audioStream < 0)) {
    if (error) *error = "cannot open " + path + ": the test refused it";
    return nullptr;
  }
  return std::make_unique<FlatMovie>(o);
}

}  // namespace vz::media
