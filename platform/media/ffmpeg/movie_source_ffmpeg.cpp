// The movie decoder of libvzmedia_ffmpeg.so (see media_backend.h): the
// container read with libavformat, pictures with libavcodec (brought to
// 4:2:0 with libswscale when they have another layout), sound converted with
// libswresample to 16-bit samples at its own rate and, played slower or
// faster, stretched in time with libavfilter's atempo (the pitch stays).
#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/av_ptr.h"
#include "platform/log.h"
#include "platform/media/ffmpeg/ffmpeg_sources.h"
#include "platform/media/ffmpeg/tempo_filter.h"

namespace vz::media {
namespace {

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

// Reads one packet at a time and hands out one picture or one block of sound per next() call.
// phase_ says what feeds the decoders, draining_ which decoder may still have frames to give; both
// outlive a call, so next() resumes where it returned. openFfmpegMovie fills the public fields; a
// stream that cannot be played has index -1 and a null codec.
class FfmpegMovie final : public MovieSource {
 public:
  const MovieInfo& info() const override { return info_; }
  MoviePiece next(float soundRate, bool wantSound) override;

  MovieInfo info_;
  av::FormatPtr format;
  av::CodecPtr video, audio;
  int videoIndex = -1, audioIndex = -1;
  double start = 0;  // the first picture's time in the file: movie time 0

 private:
  bool picture(AVFrame* f, MoviePiece& out);
  bool sound(AVFrame* f, float rate, MoviePiece& out);

  enum class Phase { Reading, FlushVideo, FlushSound, Done };
  Phase phase_ = Phase::Reading;
  AVCodecContext* draining_ = nullptr;  // the decoder whose frames come next
  av::PacketPtr packet_{av_packet_alloc()};
  av::FramePtr frame_{av_frame_alloc()};
  std::unique_ptr<SwsContext, SwsFree> sws_;
  std::unique_ptr<SwrContext, SwrFree> swr_;
  std::unique_ptr<TempoFilter> tempo_;  // while the rate is not 1
  std::vector<int16_t> pcm_, stretched_;
  double lastVideoEnd_ = -1;
};

MoviePiece FfmpegMovie::next(float soundRate, bool wantSound) {
  MoviePiece out;
  if (!packet_ || !frame_) {
    out.kind = MoviePiece::Kind::Failed;
    return out;
  }
  for (;;) {
    // The decoder is emptied before another packet is sent, so it does not refuse input for want
    // of room. A frame that yields nothing (unwanted sound, a failed conversion) is dropped and
    // the loop goes on.
    if (draining_) {
      while (avcodec_receive_frame(draining_, frame_.get()) == 0) {
        const bool isVideo = draining_ == video.get();
        const bool got = isVideo ? picture(frame_.get(), out) : wantSound && sound(frame_.get(), soundRate, out);
        av_frame_unref(frame_.get());
        if (got) return out;
      }
      draining_ = nullptr;
    }
    switch (phase_) {
      case Phase::Reading: {
        // The end, or a damaged tail: what was read is played.
        if (av_read_frame(format.get(), packet_.get()) < 0) {
          phase_ = Phase::FlushVideo;
          break;
        }
        AVCodecContext* codec = nullptr;
        if (packet_->stream_index == videoIndex) codec = video.get();
        else if (packet_->stream_index == audioIndex) codec = audio.get();
        // A packet the decoder rejects is skipped, as is one of another stream; both are still
        // unreferenced, since av_read_frame hands out a new reference each time.
        if (codec && avcodec_send_packet(codec, packet_.get()) >= 0) draining_ = codec;
        av_packet_unref(packet_.get());
        break;
      }
      // The phase moves on before the null packet goes in, so each decoder is flushed once; its
      // delayed frames then come out through draining_. The sound is flushed when the video has no
      // more, and Done answers End on each further call.
      case Phase::FlushVideo:
        phase_ = Phase::FlushSound;
        if (video) {
          avcodec_send_packet(video.get(), nullptr);
          draining_ = video.get();
        }
        break;
      case Phase::FlushSound:
        phase_ = Phase::Done;
        if (audio) {
          avcodec_send_packet(audio.get(), nullptr);
          draining_ = audio.get();
        }
        break;
      case Phase::Done:
        out.kind = MoviePiece::Kind::End;
        return out;
    }
  }
}

bool FfmpegMovie::picture(AVFrame* f, MoviePiece& out) {
  AVStream* vs = format->streams[videoIndex];
  int64_t pts = f->best_effort_timestamp;
  // With a time base of 1/90000 and start 0.1, pts 12000 gives 0.1333 - 0.1 = 0.0333 s. A picture
  // without a timestamp follows on from the one before.
  double time = pts == AV_NOPTS_VALUE ? lastVideoEnd_ : double(pts) * av_q2d(vs->time_base) - start;
  // Written as a negation so that NaN is caught too, besides a picture from before movie time 0
  // and the initial -1.
  if (!(time >= 0)) time = std::max(0.0, lastVideoEnd_);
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
    sws_.reset(sws_getCachedContext(sws_.release(), f->width, f->height, AVPixelFormat(f->format), f->width,
                                    f->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr,
                                    nullptr));
    // The old context was released to sws_getCachedContext, which reuses it or frees it and
    // returns another; had sws_ kept it, it could be freed twice.
    if (!sws_) return false;
    sws_scale(sws_.get(), f->data, f->linesize, 0, f->height, dst, dstStride);
  }
  // Where a next picture without a timestamp goes: at 2.0 s and 0.04 s a frame, 2.04.
  lastVideoEnd_ = time + info_.frameSeconds;
  out.kind = MoviePiece::Kind::Picture;
  out.time = time;
  out.picture = std::move(picture);
  return true;
}

bool FfmpegMovie::sound(AVFrame* f, float rate, MoviePiece& out) {
  // Zero, negative and NaN rates all count as normal speed.
  if (!(rate > 0)) rate = 1;
  // At the file's own rate; played slower or faster, the time-stretch filter
  // makes it last 1 / rate as long at the same pitch.
  const int outRate = info_.audioRate;
  if (!swr_) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, info_.audioChannels);
    SwrContext* s = nullptr;
    if (swr_alloc_set_opts2(&s, &layout, AV_SAMPLE_FMT_S16, outRate, &f->ch_layout, AVSampleFormat(f->format),
                            f->sample_rate, 0, nullptr) < 0 ||
        swr_init(s) < 0) {
      swr_free(&s);
      return false;
    }
    swr_.reset(s);
  }
  // A filter is made for one tempo, so a new rate replaces it. If none can be made, tempo_ stays
  // null and the block plays unstretched.
  if (rate != 1 && (!tempo_ || tempo_->tempo() != rate)) tempo_ = TempoFilter::create(outRate, info_.audioChannels, rate);
  if (rate == 1) tempo_.reset();
  // Room for what the resampler still holds plus this frame, rounded up: 0 + 1024 samples at equal
  // rates give 1024, or 2048 values in stereo.
  int room = int(av_rescale_rnd(swr_get_delay(swr_.get(), f->sample_rate) + f->nb_samples, outRate, f->sample_rate,
                                AV_ROUND_UP));
  pcm_.resize(size_t(room) * info_.audioChannels);
  uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(pcm_.data())};
  int got = swr_convert(swr_.get(), dst, room, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (got <= 0) return false;
  const int16_t* samples = pcm_.data();
  size_t count = size_t(got) * info_.audioChannels;
  if (tempo_) {
    stretched_.clear();
    // On failure `samples` still points at pcm_, so this block is not lost; the next one at this
    // rate tries a new filter.
    if (!tempo_->push(pcm_.data(), got, stretched_)) {
      vz::log("[movie] the time-stretch filter failed; the sound plays at its own speed");
      tempo_.reset();
    } else {
      if (stretched_.empty()) return false;  // held back for the next block
      samples = stretched_.data();
      count = stretched_.size();
    }
  }
  // The samples lie in pcm_ or stretched_, which the next sound block overwrites: the caller must
  // use them before calling next() again. The count covers all channels together.
  out.kind = MoviePiece::Kind::Sound;
  out.samples = samples;
  out.count = count;
  return true;
}

}  // namespace

std::unique_ptr<MovieSource> openFfmpegMovie(const std::string& path, std::string* error) {
  auto d = std::make_unique<FfmpegMovie>();
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    *error = "cannot open " + path + ": " + averror(rc);
    return nullptr;
  }
  // From here d->format owns the context and each early return frees it; raw stays as a plain
  // alias. A failed avformat_open_input has already freed its own.
  d->format.reset(raw);
  if ((rc = avformat_find_stream_info(raw, nullptr)) < 0) {
    *error = "cannot read " + path + ": " + averror(rc);
    return nullptr;
  }
  // Leaves either an open codec with its index or a null codec with index -1, which no packet
  // carries; next() and the checks below rely on that pair. A stream that fails here is no error
  // by itself: the movie plays with the other one.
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
      vz::log("[movie] no decoder for the %s of %s", type == AVMEDIA_TYPE_VIDEO ? "video" : "sound", path.c_str());
      codec.reset();
      index = -1;
    }
  };
  // Two decoding threads for the picture: the movie keeps up on two cores.
  openCodec(AVMEDIA_TYPE_VIDEO, d->videoIndex, d->video, 2);
  openCodec(AVMEDIA_TYPE_AUDIO, d->audioIndex, d->audio, 1);
  if (d->videoIndex < 0 && d->audioIndex < 0) {
    *error = path + " has no picture or sound that can be decoded";
    return nullptr;
  }
  MovieInfo& info = d->info_;
  // In microseconds: 2500000 / 1000000 = 2.5 s. An unknown duration leaves the default.
  if (raw->duration > 0) info.duration = double(raw->duration) / AV_TIME_BASE;
  if (d->videoIndex >= 0) {
    AVStream* vs = raw->streams[d->videoIndex];
    info.hasVideo = true;
    info.width = d->video->width;
    info.height = d->video->height;
    AVRational fr = av_guess_frame_rate(raw, vs, nullptr);
    // 25 frames a second, 25/1, inverts to 1/25 = 0.04 s.
    if (fr.num > 0 && fr.den > 0) info.frameSeconds = av_q2d(av_inv_q(fr));
    if (vs->start_time != AV_NOPTS_VALUE) d->start = double(vs->start_time) * av_q2d(vs->time_base);
  }
  if (d->audioIndex >= 0) {
    info.audioStream = d->audioIndex;
    info.audioRate = d->audio->sample_rate;
    // Six channels become 2, and sound() has the resampler mix them down.
    info.audioChannels = std::clamp(d->audio->ch_layout.nb_channels, 1, 2);
  }
  return d;
}

}  // namespace vz::media
