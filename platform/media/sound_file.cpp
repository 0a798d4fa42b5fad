#include "platform/media/sound_file.h"

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/log.h"

namespace vz::media {
namespace {

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

std::string errText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

class Decoder {
 public:
  explicit Decoder(const std::string& path) : path_(path) {}

  std::optional<PcmSound> run() {
    AVFormatContext* raw = nullptr;
    int err = avformat_open_input(&raw, path_.c_str(), nullptr, nullptr);
    if (err < 0) return fail("cannot open (" + errText(err) + ")");
    format_.reset(raw);
    if ((err = avformat_find_stream_info(format_.get(), nullptr)) < 0)
      return fail("cannot read stream info (" + errText(err) + ")");
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream_ < 0 || !codec) return fail("no audio stream with a decoder");
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_) return fail("out of memory");
    avcodec_parameters_to_context(codec_.get(), format_->streams[stream_]->codecpar);
    if ((err = avcodec_open2(codec_.get(), codec, nullptr)) < 0)
      return fail("cannot open the decoder (" + errText(err) + ")");
    if (codec_->sample_rate <= 0 || codec_->ch_layout.nb_channels <= 0) return fail("no sample rate or channels");

    out_.sampleRate = codec_->sample_rate;
    out_.channels = codec_->ch_layout.nb_channels >= 2 ? 2 : 1;
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, out_.channels);
    SwrContext* swr = nullptr;
    err = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, out_.sampleRate, &codec_->ch_layout,
                              codec_->sample_fmt, codec_->sample_rate, 0, nullptr);
    swr_.reset(swr);
    if (err < 0 || (err = swr_init(swr_.get())) < 0) return fail("cannot convert the samples (" + errText(err) + ")");

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet || !frame_) return fail("out of memory");
    while (av_read_frame(format_.get(), packet.get()) >= 0) {
      if (packet->stream_index == stream_) {
        if (avcodec_send_packet(codec_.get(), packet.get()) == 0) drain();
      }
      av_packet_unref(packet.get());
    }
    avcodec_send_packet(codec_.get(), nullptr);
    drain();
    convert(nullptr, 0);  // flush the resampler's delay
    return std::move(out_);
  }

 private:
  std::optional<PcmSound> fail(const std::string& why) {
    vz::log("[Media] cannot decode sound %s: %s", path_.c_str(), why.c_str());
    return std::nullopt;
  }

  void drain() {
    while (avcodec_receive_frame(codec_.get(), frame_.get()) == 0) {
      convert(const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
      av_frame_unref(frame_.get());
    }
  }

  void convert(const uint8_t** in, int inSamples) {
    int room = swr_get_out_samples(swr_.get(), inSamples);
    if (room <= 0) return;
    size_t start = out_.samples.size();
    out_.samples.resize(start + size_t(room) * size_t(out_.channels));
    uint8_t* dst = reinterpret_cast<uint8_t*>(out_.samples.data() + start);
    int got = swr_convert(swr_.get(), &dst, room, in, inSamples);
    out_.samples.resize(start + size_t(got > 0 ? got : 0) * size_t(out_.channels));
  }

  std::string path_;
  std::unique_ptr<AVFormatContext, FormatCloser> format_;
  std::unique_ptr<AVCodecContext, CodecFreer> codec_;
  std::unique_ptr<SwrContext, SwrFreer> swr_;
  std::unique_ptr<AVFrame, FrameFreer> frame_;
  int stream_ = -1;
  PcmSound out_;
};

}  // namespace

std::optional<PcmSound> decodeSoundFile(const std::string& path) { return Decoder(path).run(); }

}  // namespace vz::media
