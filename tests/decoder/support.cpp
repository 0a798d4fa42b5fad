/*
 * Turns Bink video into plain byte vectors in two ways, so that tests can compare them: through
 * libavformat and libavcodec, and through the BINK handle interface. Pictures from both ways pass
 * through appendPlane, which drops row padding, so both have the same tightly packed Y, Cb, Cr
 * layout. On the handle side the buffers are described and registered before the first decode, and
 * a decode is waited for before its planes are copied.
 */
#include "tests/decoder/support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "decoder/bink_codec.h"
#include "decoder/bink_file.h"
#include "decoder/bink_tap.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include "platform/av_ptr.h"
}

namespace fs = std::filesystem;

namespace vz::test {

namespace {

// Steps by pitch but copies only w bytes of each row. With w 5, pitch 8 and h 2 it appends bytes 0
// to 4 and 8 to 12.
void appendPlane(Yuv& out, const uint8_t* p, int pitch, uint32_t w, uint32_t h) {
  for (uint32_t y = 0; y < h; ++y) out.insert(out.end(), p + size_t(y) * pitch, p + size_t(y) * pitch + w);
}

}  // namespace

// A file that cannot be opened gives an empty Reference, so callers should check that frames
// arrived before comparing.
Reference ffmpegDecode(const std::string& path) {
  Reference ref;
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) return ref;
  vz::av::FormatPtr fmt(opened);
  avformat_find_stream_info(fmt.get(), nullptr);
  int vi = -1, ai = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    auto type = fmt->streams[i]->codecpar->codec_type;
    // Keeps the first stream of each type; the index stays -1 when there is none.
    if (type == AVMEDIA_TYPE_VIDEO && vi < 0) vi = int(i);
    if (type == AVMEDIA_TYPE_AUDIO && ai < 0) ai = int(i);
  }
  // A missing stream gives a null context, which is not used later because no packet carries index
  // -1.
  auto openCodec = [&](int idx) -> vz::av::CodecPtr {
    if (idx < 0) return nullptr;
    const AVCodec* c = avcodec_find_decoder(fmt->streams[idx]->codecpar->codec_id);
    vz::av::CodecPtr ctx(avcodec_alloc_context3(c));
    avcodec_parameters_to_context(ctx.get(), fmt->streams[idx]->codecpar);
    avcodec_open2(ctx.get(), c, nullptr);
    return ctx;
  };
  vz::av::CodecPtr v = openCodec(vi);
  vz::av::CodecPtr a = openCodec(ai);
  vz::av::PacketPtr packet(av_packet_alloc());
  vz::av::FramePtr decoded(av_frame_alloc());
  AVPacket* pkt = packet.get();
  AVFrame* frame = decoded.get();
  std::vector<uint8_t> pendingSound;
  while (av_read_frame(fmt.get(), pkt) >= 0) {
    if (pkt->stream_index == vi) {
      ref.videoPackets.emplace_back(pkt->data, pkt->data + pkt->size);
      // The sound packet read before a picture belongs to that picture. Pushing here on every
      // video packet, with or without sound, keeps soundPackets and videoPackets at the same
      // length.
      ref.soundPackets.push_back(std::move(pendingSound));
      // A moved-from vector has unspecified contents; clearing it makes the next picture's entry
      // empty unless new sound arrives.
      pendingSound.clear();
      if (avcodec_send_packet(v.get(), pkt) >= 0) {
        while (avcodec_receive_frame(v.get(), frame) >= 0) {
          Yuv y;
          const uint32_t w = uint32_t(frame->width), h = uint32_t(frame->height);
          appendPlane(y, frame->data[0], frame->linesize[0], w, h);
          // Chroma sizes round up, so a width of 5 has 3 chroma columns.
          appendPlane(y, frame->data[1], frame->linesize[1], (w + 1) / 2, (h + 1) / 2);
          appendPlane(y, frame->data[2], frame->linesize[2], (w + 1) / 2, (h + 1) / 2);
          ref.frames.push_back(std::move(y));
          av_frame_unref(frame);
        }
      }
    } else if (pkt->stream_index == ai) {
      pendingSound.assign(pkt->data, pkt->data + pkt->size);
      if (avcodec_send_packet(a.get(), pkt) >= 0) {
        while (avcodec_receive_frame(a.get(), frame) >= 0) {
          const int n = frame->nb_samples, ch = frame->ch_layout.nb_channels;
          // Both layouts are read as float. Interleaved stereo has sample 3 of channel 1 at index
          // 3 * 2 + 1 = 7; planar has it at index 3 of the second plane.
          const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
          for (int i = 0; i < n; ++i)
            for (int c = 0; c < ch; ++c) {
              float x = planar ? reinterpret_cast<float*>(frame->extended_data[c])[i]
                               : reinterpret_cast<float*>(frame->data[0])[i * ch + c];
              ref.sound.push_back(vz::bink::toS16(x));
            }
          av_frame_unref(frame);
        }
      }
    }
    av_packet_unref(pkt);
  }
  return ref;
}

Yuv visible(const BINKFRAMEBUFFERS& b, uint32_t w, uint32_t h, int entry) {
  const BINKFRAMEPLANESET& s = b.Frames[entry < 0 ? b.FrameNum : uint32_t(entry)];
  Yuv out;
  appendPlane(out, static_cast<uint8_t*>(s.YPlane.Buffer), int(s.YPlane.BufferPitch), w, h);
  appendPlane(out, static_cast<uint8_t*>(s.cBPlane.Buffer), int(s.cBPlane.BufferPitch), (w + 1) / 2, (h + 1) / 2);
  appendPlane(out, static_cast<uint8_t*>(s.cRPlane.Buffer), int(s.cRPlane.BufferPitch), (w + 1) / 2, (h + 1) / 2);
  return out;
}

// An entry without an A plane gives an empty vector.
std::vector<uint8_t> visibleAlpha(const BINKFRAMEBUFFERS& b, uint32_t w, uint32_t h, int entry) {
  const BINKFRAMEPLANESET& s = b.Frames[entry < 0 ? b.FrameNum : uint32_t(entry)];
  Yuv out;
  if (s.APlane.Buffer) appendPlane(out, static_cast<uint8_t*>(s.APlane.Buffer), int(s.APlane.BufferPitch), w, h);
  return out;
}

// Takes over the handle, which the destructor closes. A null handle leaves the buffers zeroed, so
// test the Player before decoding.
Player::Player(BINK* b) : bink(b) {
  if (!bink) return;
  Get_Bink_buffer_info(bink, &buffers);
  Register_Bink_buffers(bink, &buffers);
}

Player::~Player() { Close_Bink_video(bink); }

// Does not advance the handle; the caller calls Advance_Bink_frame between pictures.
Yuv Player::decodeNext() {
  Decode_Bink_frame_async(bink, 0, 0);
  Wait_Bink_decode(bink, -1);
  return picture();
}

Yuv Player::picture() const {
  const auto* f = vz::bink::fileInfo(bink);
  return visible(buffers, f->width, f->height);
}

// Failed calls are only EXPECTed, so the result still has one entry per frame and indexes stay
// aligned with the reference. The handle is left open.
std::vector<Yuv> decodeAll(BINK* bink) {
  std::vector<Yuv> out;
  BINKFRAMEBUFFERS b{};
  Get_Bink_buffer_info(bink, &b);
  Register_Bink_buffers(bink, &b);
  for (uint32_t i = 0; i < bink->Frames; ++i) {
    EXPECT_EQ(1, Decode_Bink_frame_async(bink, 0, 0)) << "frame " << bink->FrameNum;
    EXPECT_EQ(1, Wait_Bink_decode(bink, -1));
    out.push_back(visible(b, vz::bink::fileInfo(bink)->width, vz::bink::fileInfo(bink)->height));
    Advance_Bink_frame(bink);
  }
  return out;
}

// Linux lists one directory per thread here, and comm holds its name, cut to 15 characters. A
// thread that ends during the walk can give an empty name.
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "comm");
    std::string n;
    std::getline(in, n);
    names.push_back(n);
  }
  return names;
}

}  // namespace vz::test
