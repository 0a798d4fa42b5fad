// libvzrecorder_ffmpeg.so: the MP4 writer of the screen recorder on
// libavformat / libavcodec, loaded by FfmpegMp4Writer::open the first time a
// recording starts (platform/module.h).
#include "platform/recorder/mp4_writer.h"

#include <cerrno>
#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/av_ptr.h"

namespace vz::recorder {
namespace {

// Every sound sample is resampled to this rate, so soundPts and soundQueued both count 48000ths of
// a second.
constexpr int kSoundRate = 48000;
// The pictures' clock: one tick is a millisecond, so 1.25 s becomes pts 1250.
constexpr int kMillis = 1000;

struct OutputCloser {
  // Closes the file only when finish() has not already done so, since finish() leaves pb null.
  // That covers an open() that fails halfway and a writer dropped without finish(). The streams
  // belong to the context and go with it.
  void operator()(AVFormatContext* f) const {
    if (!f) return;
    if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
struct SwsFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoFreer {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

std::string avError(int e) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(e, buf, sizeof buf);
  return buf;
}

class FfmpegMp4Writer final : public Mp4Writer {
 public:
  // Dropping the writer without finish() releases everything but writes no index, so the file is
  // then not a playable clip.
  struct State;
  static std::unique_ptr<Mp4Writer> open(const std::filesystem::path& path, int width, int height, bool withSound,
                                         std::string* error);
  explicit FfmpegMp4Writer(std::unique_ptr<State> s);
  ~FfmpegMp4Writer() override;

  bool writePicture(const std::uint8_t* rgba, int stride, double seconds) override;
  bool writeSound(const std::int16_t* samples, size_t count, int rate, int channels) override;
  bool padSoundTo(double seconds) override;
  double soundSeconds() const override;
  void setEnd(double seconds) override;
  bool finish() override;
  const std::string& errorText() const override { return error_; }
  int systemError() const override { return errno_; }
  const char* videoCodecName() const override;
  int width() const override;
  int height() const override;

 private:
  // Keeps the first error only and returns false, so callers can write "return fail(...)".
  bool fail(const char* what, int averror);
  bool drainVideo(bool flush);
  bool drainSound(bool flush);
  bool encodeSoundFrames(bool flush);
  std::unique_ptr<State> s_;
  std::string error_;
  int errno_ = 0;
};

struct FfmpegMp4Writer::State {
  std::unique_ptr<AVFormatContext, OutputCloser> format;
  av::CodecPtr video, sound;
  // Both streams are owned by `format`. When the clip has no sound track, `sound`, `soundStream`,
  // `fifo` and `soundFrame` all stay null, and a null `sound` is what the sound methods test.
  AVStream* videoStream = nullptr;
  AVStream* soundStream = nullptr;
  av::FramePtr picture, soundFrame;
  av::PacketPtr packet;
  av::PacketPtr heldVideo;  // the newest picture's packet, written when its duration is known
  bool haveHeld = false;
  std::unique_ptr<SwsContext, SwsFreer> sws;
  std::unique_ptr<SwrContext, SwrFreer> swr;
  int swrRate = 0, swrChannels = 0;
  std::unique_ptr<AVAudioFifo, FifoFreer> fifo;
  int64_t soundPts = 0;     // samples handed to the encoder
  int64_t soundQueued = 0;  // samples put into the fifo (at 48 kHz)
  // Starts at -1 so that the first picture's pts is at least 0.
  int64_t lastPts = -1;
  // 1000 / 30 gives 33 ms, used when a clip has a single picture and no end was set.
  int64_t lastInterval = kMillis / 30;  // the last picture's duration until the next comes
  int64_t endPts = -1;                   // where the last picture ends (setEnd), in the pictures' time base
  int width = 0, height = 0;
  const char* codecName = "";
  bool finished = false;
  bool headerWritten = false;
};

FfmpegMp4Writer::FfmpegMp4Writer(std::unique_ptr<State> s) : s_(std::move(s)) {}
FfmpegMp4Writer::~FfmpegMp4Writer() = default;

const char* FfmpegMp4Writer::videoCodecName() const { return s_->codecName; }
int FfmpegMp4Writer::width() const { return s_->width; }
int FfmpegMp4Writer::height() const { return s_->height; }

std::unique_ptr<Mp4Writer> FfmpegMp4Writer::open(const std::filesystem::path& path, int width, int height, bool withSound,
                                           std::string* error) {
  auto s = std::make_unique<State>();
  auto failWith = [&](const std::string& text) -> std::unique_ptr<Mp4Writer> {
    if (error) *error = text;
    return nullptr;
  };
  // YUV 4:2:0 stores one colour sample for each 2x2 block, so both sides are rounded down to even:
  // 1281x721 is recorded as 1280x720. A side of 1 becomes 0 and is refused below.
  s->width = width & ~1;
  s->height = height & ~1;
  if (s->width < 2 || s->height < 2) return failWith("picture too small to record");

  AVFormatContext* fmt = nullptr;
  int e = avformat_alloc_output_context2(&fmt, nullptr, "mp4", path.c_str());
  if (e < 0 || !fmt) return failWith("no MP4 muxer: " + avError(e));
  // Owned from here on, so every early return below frees the context and closes the file if it
  // was opened.
  s->format.reset(fmt);

  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec) return failWith("no video encoder (libx264 or mpeg4)");
  s->codecName = codec->name;
  s->video.reset(avcodec_alloc_context3(codec));
  AVCodecContext* v = s->video.get();
  v->width = s->width;
  v->height = s->height;
  v->pix_fmt = AV_PIX_FMT_YUV420P;
  // Pictures carry their real presentation times in milliseconds. The frame rate below is only a
  // hint to the encoder, and irregular gaps are kept.
  v->time_base = AVRational{1, kMillis};
  v->framerate = AVRational{30, 1};
  v->gop_size = 60;
  // Without B-frames, packets leave the encoder in presentation order. drainVideo relies on it:
  // the next packet's pts is where the held picture ends.
  v->max_b_frames = 0;
  // MP4 keeps the codec's setup data in the track header and not in the stream. The flag has to be
  // set before avcodec_open2, which produces that data.
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* opts = nullptr;
  if (codec->id == AV_CODEC_ID_H264) {
    // Fast enough to keep up with a 30 fps game on one thread, and close to the stage's picture.
    av_dict_set(&opts, "preset", "ultrafast", 0);
    // The encoder holds no pictures back for lookahead, so a packet comes out soon after its
    // picture goes in.
    av_dict_set(&opts, "tune", "zerolatency", 0);
    av_dict_set(&opts, "crf", "18", 0);
    av_dict_set(&opts, "x264-params", "log=0", 0);  // errors only: the game's log stays readable
    v->thread_count = 1;
  } else {
    // The MPEG-4 fallback has no crf, so it runs at a fixed quantiser of 2: large files, but a
    // close picture.
    v->flags |= AV_CODEC_FLAG_QSCALE;
    v->global_quality = FF_QP2LAMBDA * 2;
    v->thread_count = 1;
  }
  e = avcodec_open2(v, codec, &opts);
  // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed before the
  // result is looked at, on success and failure alike.
  av_dict_free(&opts);
  if (e < 0) return failWith(std::string("cannot open the ") + codec->name + " encoder: " + avError(e));
  s->videoStream = avformat_new_stream(fmt, nullptr);
  if (!s->videoStream) return failWith("cannot add the video track");
  s->videoStream->time_base = v->time_base;
  // Has to follow avcodec_open2: the setup data copied into the track exists only once the encoder
  // is open.
  avcodec_parameters_from_context(s->videoStream->codecpar, v);

  if (withSound) {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return failWith("no AAC encoder");
    s->sound.reset(avcodec_alloc_context3(aac));
    AVCodecContext* a = s->sound.get();
    a->sample_rate = kSoundRate;
    a->sample_fmt = AV_SAMPLE_FMT_FLTP;
    a->bit_rate = 160000;
    a->time_base = AVRational{1, kSoundRate};
    av_channel_layout_default(&a->ch_layout, 2);
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    e = avcodec_open2(a, aac, nullptr);
    if (e < 0) return failWith("cannot open the AAC encoder: " + avError(e));
    s->soundStream = avformat_new_stream(fmt, nullptr);
    if (!s->soundStream) return failWith("cannot add the sound track");
    s->soundStream->time_base = a->time_base;
    avcodec_parameters_from_context(s->soundStream->codecpar, a);
    // frame_size is known only after the encoder is open. Four frames is a starting size, as the
    // fifo grows when a write needs more room.
    s->fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, a->frame_size * 4));
    s->soundFrame.reset(av_frame_alloc());
    if (!s->fifo || !s->soundFrame) return failWith("out of memory");
  }

  e = avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (e < 0) return failWith("cannot open " + path.string() + ": " + avError(e));
  // The index goes to the front once the clip is whole (a second pass over
  // the file at the end), so a player or a share can start at once.
  AVDictionary* muxOpts = nullptr;
  av_dict_set(&muxOpts, "movflags", "+faststart", 0);
  // The muxer may replace the streams' time bases here, so each packet is rescaled from its
  // encoder's time base to its stream's just before it is written.
  e = avformat_write_header(fmt, &muxOpts);
  av_dict_free(&muxOpts);
  if (e < 0) return failWith("cannot write the MP4 header: " + avError(e));
  s->headerWritten = true;

  s->picture.reset(av_frame_alloc());
  s->packet.reset(av_packet_alloc());
  s->heldVideo.reset(av_packet_alloc());
  if (!s->picture || !s->packet || !s->heldVideo) return failWith("out of memory");
  s->picture->format = AV_PIX_FMT_YUV420P;
  s->picture->width = s->width;
  s->picture->height = s->height;
  // The buffer is sized from the format, width and height set above, so those come first.
  if (av_frame_get_buffer(s->picture.get(), 0) < 0) return failWith("out of memory");
  // Source and target have the same size, so this converts colour without scaling. A picture
  // larger than the track loses its rightmost columns and bottom rows.
  s->sws.reset(sws_getContext(s->width, s->height, AV_PIX_FMT_RGBA, s->width, s->height, AV_PIX_FMT_YUV420P,
                              SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!s->sws) return failWith("no RGBA to YUV converter");
  return std::make_unique<FfmpegMp4Writer>(std::move(s));
}

bool FfmpegMp4Writer::fail(const char* what, int averror) {
  if (error_.empty()) {
    error_ = std::string(what) + ": " + avError(averror);
    // Only codes that are negated errno values are kept: -28 gives 28 (ENOSPC on Linux), from
    // which the recorder tells a full disk. FFmpeg's own codes, such as AVERROR_EOF, are far above
    // 4096 when negated and leave errno_ at 0.
    if (averror < 0 && AVUNERROR(averror) > 0 && AVUNERROR(averror) < 4096) errno_ = AVUNERROR(averror);
  }
  return false;
}

// The newest picture's packet is held back until the next one comes (its
// duration is then the gap to it) or the clip ends (then it lasts until the
// end set by setEnd): the last picture's duration is its own, not the gap
// before it.
bool FfmpegMp4Writer::drainVideo(bool flush) {
  AVCodecContext* v = s_->video.get();
  auto writeHeld = [&](int64_t until) {
    AVPacket* held = s_->heldVideo.get();
    if (!s_->haveHeld) return true;
    // Cleared before the write, because av_interleaved_write_frame takes the packet's data even
    // when it fails.
    s_->haveHeld = false;
    // Still in milliseconds, as the rescale below converts the duration too. A picture held at 100
    // with the next at 140 lasts 40. With no end set (-1), or one not after the picture, the last
    // gap is used.
    held->duration = until > held->pts ? until - held->pts : s_->lastInterval;
    av_packet_rescale_ts(held, v->time_base, s_->videoStream->time_base);
    held->stream_index = s_->videoStream->index;
    const int e = av_interleaved_write_frame(s_->format.get(), held);
    if (e < 0) return fail("writing the recording", e);
    // Output is buffered, so a failed disk write may show only in the I/O context and not in the
    // call's result.
    if (s_->format->pb && s_->format->pb->error < 0) return fail("writing the recording", s_->format->pb->error);
    return true;
  };
  for (;;) {
    int e = avcodec_receive_packet(v, s_->packet.get());
    if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) break;
    if (e < 0) return fail("video encoder", e);
    if (!writeHeld(s_->packet->pts)) return false;
    // Leaves `packet` empty for the next receive; drainSound uses the same one.
    av_packet_move_ref(s_->heldVideo.get(), s_->packet.get());
    s_->haveHeld = true;
  }
  return flush ? writeHeld(s_->endPts) : true;
}

// `rgba` points at the top row and must cover width() x height() pixels. `stride` may be negative,
// which is how bottom-up pictures are read. Refused after an error or finish().
bool FfmpegMp4Writer::writePicture(const std::uint8_t* rgba, int stride, double seconds) {
  if (!error_.empty() || s_->finished) return false;
  // The encoder may still hold a reference to the last picture's buffer; this gives the frame a
  // buffer of its own before it is overwritten.
  if (av_frame_make_writable(s_->picture.get()) < 0) return fail("picture buffer", AVERROR(ENOMEM));
  const uint8_t* src[1] = {rgba};
  const int srcStride[1] = {stride};
  sws_scale(s_->sws.get(), src, srcStride, 0, s_->height, s_->picture->data, s_->picture->linesize);
  int64_t pts = std::isfinite(seconds) ? std::llround(seconds * kMillis) : 0;
  // The encoder and muxer need rising times. Pictures at 0.0331 s and 0.0334 s both round to 33,
  // so the second becomes 34. A time that runs backwards, or is not finite, is likewise placed
  // just after the last.
  if (pts <= s_->lastPts) pts = s_->lastPts + 1;
  // The first picture has no gap before it and keeps the 33 ms default.
  if (s_->lastPts >= 0) s_->lastInterval = pts - s_->lastPts;
  s_->lastPts = pts;
  s_->picture->pts = pts;
  int e = avcodec_send_frame(s_->video.get(), s_->picture.get());
  if (e < 0) return fail("video encoder", e);
  // Emptying the encoder after each picture keeps it ready to accept the next.
  return drainVideo(false);
}

// Writes whatever packets are ready. EAGAIN means the encoder wants more input, EOF that it has
// been flushed; the null frame sent by finish() decides which, not the argument.
bool FfmpegMp4Writer::drainSound(bool) {
  AVCodecContext* a = s_->sound.get();
  for (;;) {
    int e = avcodec_receive_packet(a, s_->packet.get());
    if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
    if (e < 0) return fail("sound encoder", e);
    av_packet_rescale_ts(s_->packet.get(), a->time_base, s_->soundStream->time_base);
    s_->packet->stream_index = s_->soundStream->index;
    e = av_interleaved_write_frame(s_->format.get(), s_->packet.get());
    if (e < 0) return fail("writing the recording", e);
  }
}

// Sends the fifo to the encoder in blocks of exactly frame_size samples per channel. A remainder
// waits for more sound unless `flush` is set.
bool FfmpegMp4Writer::encodeSoundFrames(bool flush) {
  AVCodecContext* a = s_->sound.get();
  const int n = a->frame_size;
  while (av_audio_fifo_size(s_->fifo.get()) >= n || (flush && av_audio_fifo_size(s_->fifo.get()) > 0)) {
    const int take = std::min(n, av_audio_fifo_size(s_->fifo.get()));
    AVFrame* f = s_->soundFrame.get();
    // Drops the last block, which the encoder may still reference, and clears the fields, so they
    // are all set again before a new buffer is allocated.
    av_frame_unref(f);
    f->nb_samples = n;
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = kSoundRate;
    av_channel_layout_copy(&f->ch_layout, &a->ch_layout);
    if (av_frame_get_buffer(f, 0) < 0) return fail("sound buffer", AVERROR(ENOMEM));
    // Silence first, then the samples over it: if a flush finds 300 samples for a frame of 1024,
    // the other 724 stay silent.
    av_samples_set_silence(f->data, 0, n, 2, AV_SAMPLE_FMT_FLTP);
    av_audio_fifo_read(s_->fifo.get(), reinterpret_cast<void**>(f->data), take);
    f->pts = s_->soundPts;
    s_->soundPts += n;
    int e = avcodec_send_frame(a, f);
    if (e < 0) return fail("sound encoder", e);
    if (!drainSound(false)) return false;
  }
  return true;
}

// `count` covers all channels: 960 samples of stereo are 480 frames. A clip without a sound track
// accepts and ignores sound, as does a call with less than one frame or a bad format.
bool FfmpegMp4Writer::writeSound(const std::int16_t* samples, size_t count, int rate, int channels) {
  if (!s_->sound) return true;
  if (!error_.empty() || s_->finished) return false;
  if (rate <= 0 || channels <= 0 || count < size_t(channels)) return true;
  // The converter is made on the first sound and again when the source's rate or channel count
  // changes; the fifo sees 48 kHz stereo floats either way.
  if (!s_->swr || rate != s_->swrRate || channels != s_->swrChannels) {
    AVChannelLayout in{}, out{};
    av_channel_layout_default(&in, channels);
    av_channel_layout_default(&out, 2);
    SwrContext* swr = nullptr;
    int e = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLTP, kSoundRate, &in, AV_SAMPLE_FMT_S16, rate, 0, nullptr);
    if (e < 0 || !swr || swr_init(swr) < 0) {
      swr_free(&swr);
      return fail("sound resampler", e < 0 ? e : AVERROR(EINVAL));
    }
    s_->swr.reset(swr);
    s_->swrRate = rate;
    s_->swrChannels = channels;
  }
  const int inFrames = int(count / size_t(channels));
  // An upper bound that includes samples the resampler still holds, so swr_convert may return
  // fewer. The vectors get at least one element, so their pointers are valid even when nothing is
  // expected.
  const int outMax = swr_get_out_samples(s_->swr.get(), inFrames);
  std::vector<float> left(size_t(std::max(outMax, 1))), right(left.size());
  uint8_t* out[2] = {reinterpret_cast<uint8_t*>(left.data()), reinterpret_cast<uint8_t*>(right.data())};
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
  int got = swr_convert(s_->swr.get(), out, outMax, in, inFrames);
  if (got < 0) return fail("sound resampler", got);
  void* planes[2] = {left.data(), right.data()};
  if (av_audio_fifo_write(s_->fifo.get(), planes, got) < got) return fail("sound buffer", AVERROR(ENOMEM));
  // Counts what came out of the resampler, not what went in, so soundSeconds() is the position
  // reached in the 48 kHz track.
  s_->soundQueued += got;
  return encodeSoundFrames(false);
}

// Includes samples still waiting in the fifo. The recorder compares this with a block's time to
// decide whether a gap needs padding.
double FfmpegMp4Writer::soundSeconds() const { return s_->sound ? double(s_->soundQueued) / kSoundRate : 0; }

bool FfmpegMp4Writer::padSoundTo(double seconds) {
  // Written as !(seconds > 0) so that NaN is turned away too.
  if (!s_->sound || !(seconds > 0)) return true;
  // For 1.5 s with 48000 samples queued, 72000 - 48000 = 24000 are missing: five blocks of 4096
  // and one of 3520. Nothing is added or cut when the track already reaches that far.
  int64_t want = int64_t(seconds * kSoundRate) - s_->soundQueued;
  while (want > 0) {
    const int n = int(std::min<int64_t>(want, 4096));
    std::vector<float> zero(size_t(n), 0.f);
    // Both channels can read the same block of zeros, as the fifo copies it.
    void* planes[2] = {zero.data(), zero.data()};
    if (av_audio_fifo_write(s_->fifo.get(), planes, n) < n) return fail("sound buffer", AVERROR(ENOMEM));
    s_->soundQueued += n;
    want -= n;
  }
  return encodeSoundFrames(false);
}

void FfmpegMp4Writer::setEnd(double seconds) {
  // Used only when finish() flushes the pictures, so it has to be set before that.
  if (std::isfinite(seconds)) s_->endPts = std::llround(seconds * kMillis);
}

bool FfmpegMp4Writer::finish() {
  // A second call does no work and reports how the first one ended.
  if (s_->finished) return error_.empty();
  s_->finished = true;
  bool ok = error_.empty();
  if (ok) {
    // A null frame tells the encoder that no more pictures come; drainVideo(true) then also writes
    // the held last picture.
    int e = avcodec_send_frame(s_->video.get(), nullptr);
    ok = (e >= 0 || e == AVERROR_EOF) && drainVideo(true);
  }
  if (ok && s_->sound) {
    // The remaining partial frame has to go in before the null frame, after which the encoder
    // takes no more sound.
    ok = encodeSoundFrames(true);
    if (ok) {
      avcodec_send_frame(s_->sound.get(), nullptr);
      ok = drainSound(true);
    }
  }
  // Runs even after an error, because a muxer whose header was written also releases its state
  // here. `ok` guards the result, so a later failure does not hide the first.
  if (s_->headerWritten) {
    int e = av_write_trailer(s_->format.get());
    if (ok && e < 0) ok = fail("writing the recording's index", e);
  }
  if (s_->format->pb) {
    // Pushes out the buffered bytes before the error is read, so a disk that fills on the last
    // block is still reported.
    avio_flush(s_->format->pb);
    if (ok && s_->format->pb->error < 0) ok = fail("writing the recording", s_->format->pb->error);
    // Closed here and not left to OutputCloser, which has no way to report a failed close.
    int e = avio_closep(&s_->format->pb);
    if (ok && e < 0) ok = fail("closing the recording", e);
  }
  return ok;
}

}  // namespace
}  // namespace vz::recorder

// The module's factory (Mp4Writer::open): the writer, owned by the caller, or null with `error`.
extern "C" VZ_API vz::recorder::Mp4Writer* vz_recorder_open_mp4(const std::filesystem::path& path, int width,
                                                                int height, bool withSound, std::string* error) {
  // The caller takes ownership of the raw pointer and has to delete it; a failed open passes
  // through as null.
  return vz::recorder::FfmpegMp4Writer::open(path, width, height, withSound, error).release();
}
