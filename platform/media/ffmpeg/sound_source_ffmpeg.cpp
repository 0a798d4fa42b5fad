// The sound-file decoder of libvzmedia_ffmpeg.so (see media_backend.h).
#include "platform/media/ffmpeg/ffmpeg_sources.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "platform/log.h"
#include "platform/av_ptr.h"

namespace vz::media {
namespace {

struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

std::string errText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// decodeSome() reads packets, drainFrames() takes the decoder's frames, and convert() appends them
// to the caller's vector as interleaved 16-bit samples. The two flags mark the end in order: first
// no more input, then nothing left in the resampler.
struct FfmpegSound final : SoundSource {
  av::FormatPtr format;
  av::CodecPtr codec;
  std::unique_ptr<SwrContext, SwrFreer> swr;
  av::PacketPtr packet;
  av::FramePtr frame;
  int stream = -1;
  int rate = 0;
  int channels_ = 0;
  bool inputDone = false;  // the demuxer is drained and the decoder flushed
  bool ended = false;      // the resampler is flushed too

  // Converts `count` input samples (null: flush the resampler's delay).
  void convert(const uint8_t** in, int count, std::vector<int16_t>& out) {
    // An upper bound, so the vector is grown to it and then cut to what came. With 2000 values in
    // it, stereo, room 1100 and got 1024: 4200, then 4048. An error cuts it back to 2000.
    int room = swr_get_out_samples(swr.get(), count);
    if (room <= 0) return;
    size_t start = out.size();
    out.resize(start + size_t(room) * size_t(channels_));
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + start);
    int got = swr_convert(swr.get(), &dst, room, in, count);
    out.resize(start + size_t(got > 0 ? got : 0) * size_t(channels_));
  }

  void drainFrames(std::vector<int16_t>& out) {
    // Run after each packet sent, until the decoder wants more input, so the next packet is not
    // refused for undelivered frames.
    while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
      convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples, out);
      av_frame_unref(frame.get());
    }
  }

  int sampleRate() const override { return rate; }
  int channels() const override { return channels_; }
  bool decodeSome(std::vector<int16_t>& out, size_t minSamples) override;
};

}  // namespace

std::unique_ptr<SoundSource> openFfmpegSound(const std::string& path) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<SoundSource> {
    vz::log("[media] cannot decode sound %s: %s", path.c_str(), why.c_str());
    return nullptr;
  };
  auto s = std::make_unique<FfmpegSound>();
  AVFormatContext* raw = nullptr;
  int err = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (err < 0) return fail("cannot open (" + errText(err) + ")");
  s->format.reset(raw);
  if ((err = avformat_find_stream_info(s->format.get(), nullptr)) < 0)
    return fail("cannot read stream info (" + errText(err) + ")");
  const AVCodec* codec = nullptr;
  s->stream = av_find_best_stream(s->format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (s->stream < 0 || !codec) return fail("no audio stream with a decoder");
  s->codec.reset(avcodec_alloc_context3(codec));
  if (!s->codec) return fail("out of memory");
  avcodec_parameters_to_context(s->codec.get(), s->format->streams[s->stream]->codecpar);
  if ((err = avcodec_open2(s->codec.get(), codec, nullptr)) < 0)
    return fail("cannot open the decoder (" + errText(err) + ")");
  if (s->codec->sample_rate <= 0 || s->codec->ch_layout.nb_channels <= 0) return fail("no sample rate or channels");

  s->rate = s->codec->sample_rate;
  // More than two channels are mixed down to stereo by the resampler; the rate is kept.
  s->channels_ = s->codec->ch_layout.nb_channels >= 2 ? 2 : 1;
  AVChannelLayout outLayout;
  av_channel_layout_default(&outLayout, s->channels_);
  SwrContext* swr = nullptr;
  err = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, s->rate, &s->codec->ch_layout,
                            s->codec->sample_fmt, s->codec->sample_rate, 0, nullptr);
  // Owned before the error check, so a context that swr_init rejects is freed too.
  s->swr.reset(swr);
  if (err < 0 || (err = swr_init(s->swr.get())) < 0)
    return fail("cannot convert the samples (" + errText(err) + ")");
  s->packet.reset(av_packet_alloc());
  s->frame.reset(av_frame_alloc());
  if (!s->packet || !s->frame) return fail("out of memory");
  return s;
}

bool FfmpegSound::decodeSome(std::vector<int16_t>& out, size_t minSamples) {
  FfmpegSound& s = *this;
  if (s.ended) return false;
  // Counted from what the vector already holds: 22050 values there and 22050 asked for give 44100.
  // Whole packets are decoded, so the result may go past it.
  const size_t goal = out.size() + minSamples;
  while (out.size() < goal && !s.inputDone) {
    // The end of the file and a read error are treated alike: the null packet makes the decoder
    // give up its delayed frames.
    if (av_read_frame(s.format.get(), s.packet.get()) < 0) {
      avcodec_send_packet(s.codec.get(), nullptr);
      s.drainFrames(out);
      s.inputDone = true;
      break;
    }
    // Packets of other streams, and those the decoder rejects, are skipped.
    if (s.packet->stream_index == s.stream && avcodec_send_packet(s.codec.get(), s.packet.get()) == 0)
      s.drainFrames(out);
    av_packet_unref(s.packet.get());
  }
  // False means that no more will come, not that nothing was added: this call may have appended
  // the last samples, so the caller must still use them.
  if (s.inputDone) {
    s.convert(nullptr, 0, out);
    s.ended = true;
    return false;
  }
  return true;
}

}  // namespace vz::media
