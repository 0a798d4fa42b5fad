/*
 * Sets up libavcodec's Bink decoders by hand and pushes packets through them one at a time.
 * Opening checks the codec, allocates context, frame and packet, and hands over a 32-bit word as
 * extradata: the video flags for pictures, the file's magic for sound. Video decoding trims the
 * alpha part to suit the opened context, then publishes the caller's planes through target_ so
 * that the buffer callback can have libavcodec draw into them. Sound decoding drains the frames a
 * packet yields and appends them as interleaved 16-bit samples. A decode before a successful first
 * open of the context returns false.
 */
#include "decoder/bink_codec.h"

#include <cmath>
#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace vz::bink {
namespace {

uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A null callback would make libavutil free the plane with its default routine, so an empty one is
// passed.
void noFree(void*, uint8_t*) {}

// Stores the word little-endian, so 0x00100000 becomes the bytes 00 00 10 00. The buffer comes
// from av_mallocz because the context takes ownership of it and libavcodec needs the padding
// behind the data zeroed.
bool setExtradata(AVCodecContext* ctx, uint32_t word) {
  ctx->extradata = static_cast<uint8_t*>(av_mallocz(4 + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!ctx->extradata) return false;
  for (int i = 0; i < 4; ++i) ctx->extradata[i] = uint8_t(word >> (8 * i));
  ctx->extradata_size = 4;
  return true;
}

std::string avError(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

}  // namespace

// Clipping matters at the top: 1.0 scales to 32768 and becomes 32767, while -1.0 gives -32768
// exactly.
int16_t toS16(float x) {
  long v = lrintf(x * 32768.0f);
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

bool VideoCodec::open(const FileInfo& info, bool decodeAlpha, std::string* error) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_BINKVIDEO);
  if (!codec) {
    *error = "libavcodec has no Bink video decoder";
    return false;
  }
  ctx_.reset(avcodec_alloc_context3(codec));
  frame_.reset(av_frame_alloc());
  pkt_.reset(av_packet_alloc());
  if (!ctx_ || !frame_ || !pkt_) {
    *error = "out of memory for the video decoder";
    return false;
  }
  // These three flags fix how decode() trims packets: unwanted alpha is skipped whole, wanted
  // alpha before revision i loses only its length word, and anything else passes unchanged.
  fileAlpha_ = info.hasAlpha();
  decodeAlpha_ = fileAlpha_ && decodeAlpha;
  stripAlphaWord_ = decodeAlpha_ && info.revision() < 'i';
  // A tag of 0 would select an older revision's bitstream.
  ctx_->codec_tag = info.magic;
  ctx_->width = static_cast<int>(info.width);
  ctx_->height = static_cast<int>(info.height);
  // One thread keeps the picture in step with its packet: decode() asks for it straight after
  // sending, and target_ is valid only during that call.
  ctx_->thread_count = 1;
  ctx_->thread_type = 0;
  ctx_->opaque = this;
  ctx_->get_buffer2 = &VideoCodec::getBuffer;
  // The alpha bit must agree with what decode() sends; left set while alpha is skipped, libavcodec
  // would look for an alpha plane that is no longer in the packet.
  uint32_t flags = info.videoFlags & ~kVideoAlpha;
  if (decodeAlpha_) flags |= kVideoAlpha;
  if (!setExtradata(ctx_.get(), flags)) {
    *error = "out of memory for the video decoder";
    return false;
  }
  int err = avcodec_open2(ctx_.get(), codec, nullptr);
  if (err < 0) {
    *error = "video decoder cannot be opened: " + avError(err);
    return false;
  }
  return true;
}

int VideoCodec::getBuffer(AVCodecContext* ctx, AVFrame* frame, int) {
  auto* self = static_cast<VideoCodec*>(ctx->opaque);
  const BINKFRAMEPLANESET* t = self->target_;
  if (!t || !t->YPlane.Buffer) return AVERROR(EINVAL);
  frame->data[0] = static_cast<uint8_t*>(t->YPlane.Buffer);
  frame->linesize[0] = static_cast<int>(t->YPlane.BufferPitch);
  // The order is crossed here: libavcodec wants Cb before Cr, while the plane set holds Cr first.
  frame->data[1] = static_cast<uint8_t*>(t->cBPlane.Buffer);
  frame->linesize[1] = static_cast<int>(t->cBPlane.BufferPitch);
  frame->data[2] = static_cast<uint8_t*>(t->cRPlane.Buffer);
  frame->linesize[2] = static_cast<int>(t->cRPlane.BufferPitch);
  if (self->decodeAlpha_) {
    frame->data[3] = static_cast<uint8_t*>(t->APlane.Buffer);
    frame->linesize[3] = static_cast<int>(t->APlane.BufferPitch);
  }
  // The planes are owned by the handle; the reference only marks them used.
  frame->buf[0] = av_buffer_create(frame->data[0], 1, noFree, nullptr, 0);
  return frame->buf[0] ? 0 : AVERROR(ENOMEM);
}

bool VideoCodec::decode(const uint8_t* data, size_t size, const BINKFRAMEPLANESET& target) {
  if (!ctx_) return false;
  if (fileAlpha_ && !decodeAlpha_) {
    // Skip the alpha part by its length word (counted from the word's start).
    if (size < 4) return false;
    uint32_t alpha = rd32(data);
    // The bounds keep the subtraction from wrapping or leaving nothing: with size 1000 and a word
    // of 200, 800 bytes of colour data remain.
    if (alpha < 4 || alpha >= size) return false;
    data += alpha;
    size -= alpha;
  } else if (stripAlphaWord_) {
    // libavcodec reads the alpha length word only in revision i.
    if (size <= 4) return false;
    data += 4;
    size -= 4;
  }
  // Size 0 would mean end of stream.
  if (size == 0 || size > INT32_MAX) return false;
  // Must be set before sending, since getBuffer() may run inside either libavcodec call below.
  target_ = &target;
  pkt_->data = const_cast<uint8_t*>(data);  // not refcounted: libavcodec copies it
  pkt_->size = static_cast<int>(size);
  int err = avcodec_send_packet(ctx_.get(), pkt_.get());
  bool ok = false;
  if (err >= 0) {
    err = avcodec_receive_frame(ctx_.get(), frame_.get());
    ok = err >= 0;
    // Drops only our reference; libavcodec keeps its own for motion prediction.
    av_frame_unref(frame_.get());
  }
  pkt_->data = nullptr;
  pkt_->size = 0;
  target_ = nullptr;
  return ok;
}

bool AudioCodec::open(const Track& track, uint32_t magic, std::string* error) {
  const AVCodecID id = track.useRdft() ? AV_CODEC_ID_BINKAUDIO_RDFT : AV_CODEC_ID_BINKAUDIO_DCT;
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) {
    *error = "libavcodec has no Bink audio decoder";
    return false;
  }
  if (track.sampleRate() == 0) {
    *error = "sound track has sample rate 0";
    return false;
  }
  av::CodecPtr ctx(avcodec_alloc_context3(codec));
  frame_.reset(av_frame_alloc());
  pkt_.reset(av_packet_alloc());
  if (!ctx || !frame_ || !pkt_) {
    *error = "out of memory for the audio decoder";
    return false;
  }
  channels_ = track.channels();
  rate_ = static_cast<int>(track.sampleRate());
  ctx->sample_rate = rate_;
  av_channel_layout_default(&ctx->ch_layout, channels_);
  ctx->thread_count = 1;
  if (!setExtradata(ctx.get(), magic)) {
    *error = "out of memory for the audio decoder";
    return false;
  }
  int err = avcodec_open2(ctx.get(), codec, nullptr);
  if (err < 0) {
    *error = "audio decoder cannot be opened: " + avError(err);
    return false;
  }
  // Stored only after a successful open, so a failed first open leaves decode() returning false
  // and flush() doing nothing.
  ctx_ = std::move(ctx);
  return true;
}

void AudioCodec::flush() {
  if (ctx_) avcodec_flush_buffers(ctx_.get());
}

bool AudioCodec::decode(const uint8_t* data, size_t size, std::vector<int16_t>& out) {
  // A size outside the range adds no samples but still counts as success on an open decoder.
  if (!ctx_ || size < 4 || size > INT32_MAX) return ctx_ != nullptr;
  pkt_->data = const_cast<uint8_t*>(data);
  pkt_->size = static_cast<int>(size);
  int err = avcodec_send_packet(ctx_.get(), pkt_.get());
  pkt_->data = nullptr;
  pkt_->size = 0;
  bool ok = err >= 0;
  while (ok) {
    err = avcodec_receive_frame(ctx_.get(), frame_.get());
    // EAGAIN is the normal end: the packet is used up and the decoder wants another.
    if (err == AVERROR(EAGAIN)) break;
    if (err < 0) {
      ok = false;
      break;
    }
    const int n = frame_->nb_samples;
    const int ch = frame_->ch_layout.nb_channels;
    const size_t base = out.size();
    out.resize(base + size_t(n) * ch);
    int16_t* dst = out.data() + base;
    if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame_->format))) {
      for (int c = 0; c < ch; ++c) {
        // Planar sound has one array per channel; in stereo, sample 3 of channel 1 lands at
        // dst[7].
        const float* src = reinterpret_cast<const float*>(frame_->extended_data[c]);
        for (int i = 0; i < n; ++i) dst[size_t(i) * ch + c] = toS16(src[i]);
      }
    } else {
      const float* src = reinterpret_cast<const float*>(frame_->data[0]);
      for (size_t i = 0; i < size_t(n) * ch; ++i) dst[i] = toS16(src[i]);
    }
    av_frame_unref(frame_.get());
  }
  // Samples appended before the failure stay in out.
  if (!ok) avcodec_flush_buffers(ctx_.get());
  return ok;
}

}  // namespace vz::bink
