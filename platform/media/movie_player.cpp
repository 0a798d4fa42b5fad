#include "platform/media/movie_player.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/audio/audio_output.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/media/audio_player.h"
#include "platform/av_ptr.h"
#include "platform/notify/notify.h"

namespace vz::media {
namespace {

// Pictures decoded ahead of the one shown.
constexpr size_t kAhead = 4;
// Sound queued ahead of the output beyond this many seconds is dropped (a host
// making frames much faster than real time would otherwise pile it up).
constexpr double kMaxQueuedSoundSeconds = 8;

std::string averror(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

}  // namespace

struct MoviePlayer::Decoder {
  av::FormatPtr format;
  av::CodecPtr video, audio;
  int videoIndex = -1, audioIndex = -1;
  double start = 0;  // the first picture's time in the file: movie time 0
  std::unique_ptr<SwsContext, SwsFree> sws;
  std::unique_ptr<SwrContext, SwrFree> swr;
  float swrRate = 0;
  int outRate = 0, outChannels = 0;
  bool soundDropped = false;
};

std::shared_ptr<MoviePlayer> MoviePlayer::createWithURL(const std::string& url) {
  std::shared_ptr<MoviePlayer> p(new MoviePlayer);
  const std::string path = pathFromFileUrl(url);
  if (path.empty()) {
    p->error_ = url.empty() ? "no movie file" : "not a file URL: " + url;
    vz::log("movie: %s", p->error_.c_str());
    return p;
  }
  auto d = std::make_unique<Decoder>();
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    p->error_ = "cannot open " + path + ": " + averror(rc);
    vz::log("movie: %s", p->error_.c_str());
    return p;
  }
  d->format.reset(raw);
  if ((rc = avformat_find_stream_info(raw, nullptr)) < 0) {
    p->error_ = "cannot read " + path + ": " + averror(rc);
    vz::log("movie: %s", p->error_.c_str());
    return p;
  }
  auto openCodec = [&](AVMediaType type, int& index, av::CodecPtr& codec, int threads) {
    const AVCodec* c = nullptr;
    index = av_find_best_stream(raw, type, -1, -1, &c, 0);
    if (index < 0 || !c) {
      index = -1;
      return;
    }
    codec.reset(avcodec_alloc_context3(c));
    if (!codec || avcodec_parameters_to_context(codec.get(), raw->streams[index]->codecpar) < 0) {
      codec.reset();
      index = -1;
      return;
    }
    codec->thread_count = threads;
    if (avcodec_open2(codec.get(), c, nullptr) < 0) {
      vz::log("movie: no decoder for the %s of %s", type == AVMEDIA_TYPE_VIDEO ? "video" : "sound", path.c_str());
      codec.reset();
      index = -1;
    }
  };
  // Two decoding threads for the picture: the movie keeps up on two cores.
  openCodec(AVMEDIA_TYPE_VIDEO, d->videoIndex, d->video, 2);
  openCodec(AVMEDIA_TYPE_AUDIO, d->audioIndex, d->audio, 1);
  if (d->videoIndex < 0 && d->audioIndex < 0) {
    p->error_ = path + " has no picture or sound that can be decoded";
    vz::log("movie: %s", p->error_.c_str());
    return p;
  }
  if (raw->duration > 0) p->duration_ = double(raw->duration) / AV_TIME_BASE;
  if (d->videoIndex >= 0) {
    AVStream* vs = raw->streams[d->videoIndex];
    p->width_ = d->video->width;
    p->height_ = d->video->height;
    AVRational fr = av_guess_frame_rate(raw, vs, nullptr);
    if (fr.num > 0 && fr.den > 0) p->frameSeconds_ = av_q2d(av_inv_q(fr));
    if (vs->start_time != AV_NOPTS_VALUE) d->start = double(vs->start_time) * av_q2d(vs->time_base);
  }
  if (d->audioIndex >= 0) {
    p->audioStream_ = d->audioIndex;
    d->outRate = d->audio->sample_rate;
    d->outChannels = std::clamp(d->audio->ch_layout.nb_channels, 1, 2);
    p->stream_ = audio::output().open(d->outRate, d->outChannels);
    if (!p->stream_) vz::log("movie: no audio output; %s plays without sound", path.c_str());
  }
  p->decoder_ = std::move(d);
  p->thread_ = std::thread([raw = p.get()] { raw->run(); });
  return p;
}

MoviePlayer::~MoviePlayer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (stream_) stream_->clear();
}

void MoviePlayer::setRate(float rate) {
  if (!(rate > 0)) rate = 0;
  if (decoder_ == nullptr) return;  // nothing to play: the rate stays 0
  double now = dispatch::clock().now();
  mediaAnchor_ = currentTime();
  hostAnchor_ = now;
  if (rate > 0 && ended_) rate = 0;  // at the end: stays paused on the last picture
  rate_ = rate;
  {
    std::lock_guard lock(mutex_);
    if (rate > 0) audioRate_ = rate;
    audioPaused_ = rate == 0;
    if (stream_) {
      if (rate > 0) stream_->resume();
      else stream_->pause();
    }
  }
  changed_.notify_all();
  scheduleEndCheck();
}

double MoviePlayer::currentTime() const {
  double t = mediaAnchor_ + (dispatch::clock().now() - hostAnchor_) * rate_;
  double end = endTime();
  return end > 0 ? std::min(t, end) : t;
}

double MoviePlayer::endTime() const {
  std::lock_guard lock(mutex_);
  return lastPictureEnd_ >= 0 ? lastPictureEnd_ : duration_;
}

std::shared_ptr<const ui::PlanarPicture> MoviePlayer::currentPicture(double maxWaitSeconds) {
  if (!decoder_ || decoder_->videoIndex < 0) return nullptr;
  const double t = currentTime();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                              std::chrono::duration<double>(std::max(0.0, maxWaitSeconds)));
  std::unique_lock lock(mutex_);
  while (true) {
    bool popped = false;
    while (!queue_.empty() && (queue_.front().time <= t + 1e-6 || !current_)) {
      current_ = queue_.front().image;
      currentTime_ = queue_.front().time;
      queue_.pop_front();
      popped = true;
    }
    if (popped) changed_.notify_all();
    // Behind: the picture due now is still being decoded.
    const bool due = !current_ || currentTime_ + frameSeconds_ <= t + 1e-6;
    if (!queue_.empty() || eof_ || !due || stopping_) break;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  return current_;
}

void MoviePlayer::scheduleEndCheck() {
  uint64_t generation = ++endGeneration_;
  if (rate_ <= 0 || ended_) return;
  double left = endTime() - currentTime();
  double delay = std::max(0.02, left / rate_);
  if (!(left > 0)) delay = 0.02;
  std::weak_ptr<MoviePlayer> weak = weak_from_this();
  dispatch::after(delay, [weak, generation] {
    if (auto self = weak.lock()) self->checkEnd(generation);
  });
}

void MoviePlayer::checkEnd(uint64_t generation) {
  if (generation != endGeneration_ || ended_ || rate_ <= 0) return;
  bool atEnd = false;
  {
    std::lock_guard lock(mutex_);
    atEnd = eof_ && lastPictureEnd_ >= 0 && queue_.empty() &&
            mediaAnchor_ + (dispatch::clock().now() - hostAnchor_) * rate_ >= lastPictureEnd_ - 1e-6;
  }
  if (!atEnd) {
    scheduleEndCheck();
    return;
  }
  currentPicture(0);  // the last picture becomes the one shown
  mediaAnchor_ = currentTime();
  hostAnchor_ = dispatch::clock().now();
  ended_ = true;
  rate_ = 0;
  notify::centre().post(kMovieDidPlayToEnd, this);
}

void MoviePlayer::run() {
  pthread_setname_np(pthread_self(), "MoviePlayer");
  Decoder& d = *decoder_;
  av::PacketPtr packet(av_packet_alloc());
  av::FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return;
  std::vector<int16_t> pcm;
  double lastVideoEnd = -1;

  auto sendPicture = [&](AVFrame* f) {
    AVStream* vs = d.format->streams[d.videoIndex];
    int64_t pts = f->best_effort_timestamp;
    double time = pts == AV_NOPTS_VALUE ? lastVideoEnd : double(pts) * av_q2d(vs->time_base) - d.start;
    if (!(time >= 0)) time = std::max(0.0, lastVideoEnd);
    auto picture = std::make_shared<ui::PlanarPicture>();
    picture->width = f->width;
    picture->height = f->height;
    picture->fullRange = f->format == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG;
    picture->bt709 = f->colorspace == AVCOL_SPC_BT709;
    const int cw = picture->chromaWidth(), ch = picture->chromaHeight();
    picture->y.resize(size_t(f->width) * f->height);
    picture->cb.resize(size_t(cw) * ch);
    picture->cr.resize(size_t(cw) * ch);
    uint8_t* dst[4] = {picture->y.data(), picture->cb.data(), picture->cr.data(), nullptr};
    int dstStride[4] = {f->width, cw, cw, 0};
    if (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P) {
      // The decoder's planes as they are: the compositor converts on the GL.
      av_image_copy_plane(dst[0], dstStride[0], f->data[0], f->linesize[0], f->width, f->height);
      av_image_copy_plane(dst[1], dstStride[1], f->data[1], f->linesize[1], cw, ch);
      av_image_copy_plane(dst[2], dstStride[2], f->data[2], f->linesize[2], cw, ch);
    } else {
      // Anything else (4:2:2, 4:4:4, more bits) is brought to 4:2:0 first.
      d.sws.reset(sws_getCachedContext(d.sws.release(), f->width, f->height, AVPixelFormat(f->format), f->width,
                                       f->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr,
                                       nullptr, nullptr));
      if (!d.sws) return;
      sws_scale(d.sws.get(), f->data, f->linesize, 0, f->height, dst, dstStride);
    }
    std::shared_ptr<const ui::PlanarPicture> image = std::move(picture);
    lastVideoEnd = time + frameSeconds_;
    ++decoded_;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || queue_.size() < kAhead; });
    if (stopping_) return;
    queue_.push_back({time, std::move(image)});
    changed_.notify_all();
  };

  auto sendSound = [&](AVFrame* f) {
    float rate;
    {
      std::lock_guard lock(mutex_);
      rate = audioRate_;
      if (!stream_) return;
    }
    if (!d.swr || d.swrRate != rate) {
      AVChannelLayout out;
      av_channel_layout_default(&out, d.outChannels);
      SwrContext* s = nullptr;
      // Slower (rate < 1): more samples at the output's rate, so the sound lasts 1 / rate as long.
      const int outRate = int(std::lround(d.outRate / double(rate)));
      if (swr_alloc_set_opts2(&s, &out, AV_SAMPLE_FMT_S16, outRate, &f->ch_layout, AVSampleFormat(f->format),
                              f->sample_rate, 0, nullptr) < 0 ||
          swr_init(s) < 0) {
        swr_free(&s);
        return;
      }
      d.swr.reset(s);
      d.swrRate = rate;
    }
    const int outRate = int(std::lround(d.outRate / double(rate)));
    int room = int(av_rescale_rnd(swr_get_delay(d.swr.get(), f->sample_rate) + f->nb_samples, outRate,
                                  f->sample_rate, AV_ROUND_UP));
    pcm.resize(size_t(room) * d.outChannels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pcm.data())};
    int got = swr_convert(d.swr.get(), out, room, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (got <= 0) return;
    std::lock_guard lock(mutex_);
    if (!stream_) return;
    if (double(stream_->queued()) / (double(d.outRate) * d.outChannels) > kMaxQueuedSoundSeconds) {
      if (!d.soundDropped) vz::log("movie: the sound is more than %.0f s ahead; dropping some", kMaxQueuedSoundSeconds);
      d.soundDropped = true;
      return;
    }
    stream_->queue(pcm.data(), size_t(got) * d.outChannels);
  };

  auto drain = [&](AVCodecContext* codec, bool isVideo) {
    while (avcodec_receive_frame(codec, frame.get()) == 0) {
      if (isVideo) sendPicture(frame.get());
      else sendSound(frame.get());
      av_frame_unref(frame.get());
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
    }
    return true;
  };

  bool reading = true;
  while (reading) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    int rc = av_read_frame(d.format.get(), packet.get());
    if (rc < 0) break;  // the end, or a damaged tail: what was read is played
    AVCodecContext* codec = nullptr;
    bool isVideo = packet->stream_index == d.videoIndex;
    if (isVideo) codec = d.video.get();
    else if (packet->stream_index == d.audioIndex) codec = d.audio.get();
    if (codec && avcodec_send_packet(codec, packet.get()) >= 0) reading = drain(codec, isVideo);
    av_packet_unref(packet.get());
  }
  if (!reading) return;
  if (d.video) {
    avcodec_send_packet(d.video.get(), nullptr);
    if (!drain(d.video.get(), true)) return;
  }
  if (d.audio) {
    avcodec_send_packet(d.audio.get(), nullptr);
    if (!drain(d.audio.get(), false)) return;
  }
  std::lock_guard lock(mutex_);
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
  return player_ ? player_->currentPicture() : nullptr;
}

}  // namespace vz::media
