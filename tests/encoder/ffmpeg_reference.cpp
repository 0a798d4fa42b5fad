/*
 * Turns Bink files into planes and float samples through FFmpeg, so tests can compare them with
 * what the encoder says it made. One path reads offsets from the header and index and builds each
 * packet by hand; the other takes packets from libavformat. Both end in decodePacket for pictures
 * and flatten sound to interleaved floats. Every call opens its own decoders, so nothing carries
 * over between calls. Failures are counted in the result, with -1 for a decoder that did not open
 * in the direct path. That path trusts the file's lengths and offsets, so it needs a complete
 * file.
 */
#include "tests/encoder/ffmpeg_reference.h"

#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include "platform/av_ptr.h"
}

namespace vz::test {
namespace {

using Codec = vz::av::CodecPtr;
using vz::av::FramePtr;
using vz::av::PacketPtr;

// Copies row by row because FFmpeg's rows may be padded: linesize can exceed the visible width,
// while a Plane here has none between rows.
binkenc::Plane grab(const AVFrame* f, int plane, uint32_t w, uint32_t h) {
  binkenc::Plane p = binkenc::makePlane(w, h);
  for (uint32_t y = 0; y < h; ++y) std::memcpy(&p.pixels[size_t(y) * w], f->data[plane] + y * f->linesize[plane], w);
  return p;
}

void setExtradata(AVCodecContext* c, uint32_t word) {
  // The codec context frees extradata itself, so it must come from FFmpeg's allocator, with the
  // zeroed padding that its bit readers may run into.
  c->extradata = static_cast<uint8_t*>(av_mallocz(4 + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(c->extradata, &word, 4);
  c->extradata_size = 4;
}

// Gives the decoder what a demuxer would: the file's first word as tag, whose top byte is the
// revision letter, the picture size, and the video flags as extradata. Returns null if the decoder
// does not open.
Codec openVideo(uint32_t tag, uint32_t w, uint32_t h, uint32_t flags) {
  Codec c(avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_BINKVIDEO)));
  c->codec_tag = tag;
  c->width = int(w);
  c->height = int(h);
  // Frame threading would delay pictures, but decodePacket expects one straight after each packet.
  c->thread_count = 1;
  c->thread_type = 0;
  setExtradata(c.get(), flags);
  if (avcodec_open2(c.get(), nullptr, nullptr) < 0) return nullptr;
  return c;
}

// One video packet: decodes it, appends the picture (or counts an error).
void decodePacket(AVCodecContext* c, const uint8_t* data, size_t size, bool grey, VideoOut& out) {
  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  // The packet gets its own padded buffer, since the decoder may read a little past the end of the
  // data.
  av_new_packet(pkt.get(), int(size));
  std::memcpy(pkt->data, data, size);
  if (avcodec_send_packet(c, pkt.get()) < 0 || avcodec_receive_frame(c, frame.get()) < 0) {
    ++out.errors;
    return;
  }
  const uint32_t w = uint32_t(c->width), h = uint32_t(c->height);
  binkenc::Frame f;
  f.y = grab(frame.get(), 0, w, h);
  if (!grey) {
    // Chroma is half size, rounded up: a width of 41 needs 21 columns.
    f.cb = grab(frame.get(), 1, (w + 1) / 2, (h + 1) / 2);
    f.cr = grab(frame.get(), 2, (w + 1) / 2, (h + 1) / 2);
  }
  if (frame->format == AV_PIX_FMT_YUVA420P) f.a = grab(frame.get(), 3, w, h);
  out.frames.push_back(std::move(f));
}

struct Layout {
  uint32_t frames, width, height, flags, tracks, indexAt;
  char revision;
};

Layout layoutOf(const std::vector<uint8_t>& b) {
  Layout l{};
  l.revision = char(b[3]);
  l.frames = le32(b, 8);
  l.width = le32(b, 20);
  l.height = le32(b, 24);
  l.flags = le32(b, 36);
  l.tracks = le32(b, 40);
  // Three tables of one word per track follow the 44-byte header: largest sizes, formats, IDs. Two
  // tracks put the index at 44 + 24 = 68.
  l.indexAt = 44 + 12 * l.tracks;
  return l;
}

// Start of frame n, counted from 1, with the key flag in bit 0 masked off. Passing the frame count
// plus 1 is valid and gives the end of the last frame.
uint32_t frameStart(const std::vector<uint8_t>& b, const Layout& l, uint32_t n) {
  return le32(b, l.indexAt + 4 * (n - 1)) & ~1u;
}

}  // namespace

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A decoder that starts at a later frame has no earlier picture to build on, so first should be a
// key frame if the result is to match a full decode.
VideoOut decodeVideo(const std::vector<uint8_t>& file, uint32_t first, uint32_t last) {
  VideoOut out;
  const Layout l = layoutOf(file);
  Codec c = openVideo(le32(file, 0), l.width, l.height, l.flags);
  if (!c) {
    out.errors = -1;
    return out;
  }
  const bool alpha = l.flags & vz::bink::kVideoAlpha, grey = l.flags & vz::bink::kVideoGrey;
  if (last == 0) last = l.frames;
  for (uint32_t n = first; n <= last; ++n) {
    size_t at = frameStart(file, l, n);
    const size_t end = frameStart(file, l, n + 1);
    // Steps over each sound packet, a length word plus that many bytes: lengths 100 and 0 move 108
    // bytes on.
    for (uint32_t t = 0; t < l.tracks; ++t) at += 4 + le32(file, at);
    if (alpha && l.revision < 'i') at += 4;
    decodePacket(c.get(), file.data() + at, end - at, grey, out);
  }
  return out;
}

AudioOut decodeAudio(const std::vector<uint8_t>& file, uint32_t track) {
  AudioOut out;
  const Layout l = layoutOf(file);
  // Formats follow the table of sizes. For track 1 of 2 that is 44 + 8 + 4 = 56.
  const uint32_t word = le32(file, 44 + 4 * l.tracks + 4 * track);
  // Bit 31 wins over the DCT bit, and a word with neither also means RDFT.
  const bool rdft = (word & vz::bink::kTrackInterleaved) || !(word & vz::bink::kTrackDct);
  out.channels = (word & vz::bink::kTrackStereo) ? 2 : 1;
  out.sampleRate = word & 0xFFFF;
  Codec c(avcodec_alloc_context3(
      avcodec_find_decoder(rdft ? AV_CODEC_ID_BINKAUDIO_RDFT : AV_CODEC_ID_BINKAUDIO_DCT)));
  c->sample_rate = int(out.sampleRate);
  av_channel_layout_default(&c->ch_layout, int(out.channels));
  // The audio decoder learns the file's revision from this word.
  setExtradata(c.get(), le32(file, 0));
  if (avcodec_open2(c.get(), nullptr, nullptr) < 0) {
    out.errors = -1;
    return out;
  }
  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  for (uint32_t n = 1; n <= l.frames; ++n) {
    size_t at = frameStart(file, l, n);
    for (uint32_t t = 0; t < track; ++t) at += 4 + le32(file, at);
    const uint32_t len = le32(file, at);
    // A frame may carry no sound for a track. Its packet then has no decoded-size word to read.
    if (len < 4) continue;
    out.declaredBytes += le32(file, at + 4);
    av_new_packet(pkt.get(), int(len));
    // The length covers the decoded-size word, so that word stays at the front of the packet.
    std::memcpy(pkt->data, file.data() + at + 4, len);
    if (avcodec_send_packet(c.get(), pkt.get()) < 0) ++out.errors;
    av_packet_unref(pkt.get());
    int ret;
    // One packet can hold several blocks, so frames are taken until the decoder asks for more
    // input. Any other ending counts as an error below.
    while ((ret = avcodec_receive_frame(c.get(), frame.get())) >= 0) {
      const int ch = frame->ch_layout.nb_channels;
      // The RDFT decoder gives interleaved floats in one buffer, the DCT decoder one plane per
      // channel. Both are stored interleaved.
      for (int i = 0; i < frame->nb_samples; ++i)
        for (int k = 0; k < ch; ++k)
          out.samples.push_back(rdft ? reinterpret_cast<const float*>(frame->data[0])[i * ch + k]
                                     : reinterpret_cast<const float*>(frame->extended_data[k])[i]);
    }
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) ++out.errors;
  }
  return out;
}

Demuxed demux(const std::string& path) {
  Demuxed d;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return d;
  // Ownership is taken only after a successful open, because FFmpeg frees the context itself when
  // opening fails.
  vz::av::FormatPtr fmt(raw);
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return d;
  std::vector<Codec> codecs;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* par = fmt->streams[i]->codecpar;
    Codec c(avcodec_alloc_context3(avcodec_find_decoder(par->codec_id)));
    avcodec_parameters_to_context(c.get(), par);
    c->thread_count = 1;
    c->thread_type = 0;
    if (avcodec_open2(c.get(), nullptr, nullptr) < 0) return d;
    codecs.push_back(std::move(c));
  }
  // Stream 0 is taken to be the video and every later one sound, so sound stream s lands in
  // audio[s - 1].
  d.audio.resize(fmt->nb_streams - 1);
  d.opened = true;
  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  // Byte 2, mask 0x02, is bit 17 of the little-endian video flags that the demuxer passes on as
  // extradata.
  const bool grey = codecs[0]->extradata_size >= 4 && (codecs[0]->extradata[2] & 0x02);
  while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
    const int s = pkt->stream_index;
    if (s == 0) {
      decodePacket(codecs[0].get(), pkt->data, size_t(pkt->size), grey, d.video);
    } else {
      // Only samples and errors are filled in on this path; channels, sampleRate and declaredBytes
      // stay 0.
      AudioOut& a = d.audio[size_t(s - 1)];
      if (avcodec_send_packet(codecs[size_t(s)].get(), pkt.get()) < 0) ++a.errors;
      while (avcodec_receive_frame(codecs[size_t(s)].get(), frame.get()) >= 0) {
        const int ch = frame->ch_layout.nb_channels;
        const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
        for (int i = 0; i < frame->nb_samples; ++i)
          for (int k = 0; k < ch; ++k)
            a.samples.push_back(planar ? reinterpret_cast<const float*>(frame->extended_data[k])[i]
                                       : reinterpret_cast<const float*>(frame->data[0])[i * ch + k]);
      }
    }
    // av_read_frame hands over a new reference each time, so the old one is released first.
    av_packet_unref(pkt.get());
  }
  return d;
}

}  // namespace vz::test
