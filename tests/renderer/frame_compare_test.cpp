// Real Bink frames decoded by FFmpeg, drawn by the renderer and read back,
// against FFmpeg's own RGB conversion of the same frames (bilinear chroma).
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decoder/bink.h"
#include "tests/renderer/gl_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/psnr.h"
#ifdef VZ_HAVE_BINKENC
#include "tools/binkenc/binkenc.h"
#endif
#include "platform/av_ptr.h"

namespace vz::test {
namespace {

// Calls onFrame(frame, index) for each decoded picture of a file, in order.
bool decodeFile(const std::string& path, const std::function<void(const AVFrame&, int)>& onFrame) {
  AVFormatContext* fmtRaw = nullptr;
  if (avformat_open_input(&fmtRaw, path.c_str(), nullptr, nullptr) < 0) return false;
  vz::av::FormatPtr fmt(fmtRaw);
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return false;
  const int stream = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) return false;
  const AVCodecParameters* par = fmt->streams[stream]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  vz::av::CodecPtr dec(avcodec_alloc_context3(codec));
  if (!codec || !dec || avcodec_parameters_to_context(dec.get(), par) < 0 ||
      avcodec_open2(dec.get(), codec, nullptr) < 0)
    return false;
  vz::av::PacketPtr pkt(av_packet_alloc());
  vz::av::FramePtr frame(av_frame_alloc());
  int index = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      onFrame(*frame, index++);
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == stream && avcodec_send_packet(dec.get(), pkt.get()) == 0) drain();
    av_packet_unref(pkt.get());
  }
  avcodec_send_packet(dec.get(), nullptr);
  drain();
  return index > 0;
}

// FFmpeg's RGB24 of a 4:2:0 frame with bilinear, accurately rounded, fully
// interpolated chroma.
std::vector<uint8_t> referenceRgb(const AVFrame& f) {
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> sws(
      sws_getContext(f.width, f.height, static_cast<AVPixelFormat>(f.format), f.width, f.height, AV_PIX_FMT_RGB24,
                     SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr),
      sws_freeContext);
  std::vector<uint8_t> rgb(static_cast<size_t>(f.width) * f.height * 3);
  uint8_t* dst[1] = {rgb.data()};
  int dstStride[1] = {f.width * 3};
  sws_scale(sws.get(), f.data, f.linesize, 0, f.height, dst, dstStride);
  return rgb;
}

// One plane of w x h samples scaled bilinearly to outW x outH by FFmpeg.
std::vector<uint8_t> scalePlane(const uint8_t* src, int pitch, int w, int h, int outW, int outH) {
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_GRAY8, outW, outH, AV_PIX_FMT_GRAY8,
                                   SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  std::vector<uint8_t> out(static_cast<size_t>(outW) * outH);
  uint8_t* dst[1] = {out.data()};
  int dstStride[1] = {outW};
  sws_scale(sws, &src, &pitch, 0, h, dst, dstStride);
  sws_freeContext(sws);
  return out;
}

// A 4:2:0 frame (with alpha when it has a fourth plane) shown at outW x outH
// as RGBA: each plane scaled bilinearly to the output size on its own (the
// chroma planes' (width / 2) x (height / 2) samples spread over the whole
// picture, as the draw's texture lookup takes them), then converted by FFmpeg
// pixel by pixel. (FFmpeg's direct conversion does not filter chroma
// vertically at an unchanged size.)
std::vector<uint8_t> referenceScaled(const AVFrame& f, int outW, int outH) {
  const bool alpha = f.format == AV_PIX_FMT_YUVA420P;
  std::vector<uint8_t> planes[4] = {
      scalePlane(f.data[0], f.linesize[0], f.width, f.height, outW, outH),
      scalePlane(f.data[1], f.linesize[1], f.width / 2, f.height / 2, outW, outH),
      scalePlane(f.data[2], f.linesize[2], f.width / 2, f.height / 2, outW, outH),
      alpha ? scalePlane(f.data[3], f.linesize[3], f.width, f.height, outW, outH) : std::vector<uint8_t>{},
  };
  SwsContext* sws = sws_getContext(outW, outH, alpha ? AV_PIX_FMT_YUVA444P : AV_PIX_FMT_YUV444P, outW, outH,
                                   AV_PIX_FMT_RGBA, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                   nullptr, nullptr, nullptr);
  std::vector<uint8_t> px(static_cast<size_t>(outW) * outH * 4);
  const uint8_t* src[4] = {planes[0].data(), planes[1].data(), planes[2].data(), alpha ? planes[3].data() : nullptr};
  int srcStride[4] = {outW, outW, outW, alpha ? outW : 0};
  uint8_t* dst[1] = {px.data()};
  int dstStride[1] = {outW * 4};
  sws_scale(sws, src, srcStride, 0, outH, dst, dstStride);
  sws_freeContext(sws);
  return px;
}

// Draws one decoded frame through a texture set whose planes are FFmpeg's.
std::vector<uint8_t> drawFrame(gl::GlContext& ctx, const AVFrame& f) {
  BINKTEXTURESET set{};
  BINKFRAMEBUFFERS& fb = set.bink_buffers;
  fb.TotalFrames = 1;
  fb.YABufferWidth = static_cast<uint32_t>(f.linesize[0]);
  fb.YABufferHeight = static_cast<uint32_t>(f.height);
  fb.cRcBBufferWidth = static_cast<uint32_t>(f.linesize[1]);
  fb.cRcBBufferHeight = static_cast<uint32_t>(f.height + 1) / 2;
  fb.Frames[0].YPlane = {f.data[0], 1, static_cast<uint32_t>(f.linesize[0])};
  fb.Frames[0].cBPlane = {f.data[1], 1, static_cast<uint32_t>(f.linesize[1])};  // U
  fb.Frames[0].cRPlane = {f.data[2], 1, static_cast<uint32_t>(f.linesize[2])};  // V
  Create_Bink_textures(&set, f.width, f.height, 0);
  Finish_Bink_texture_update(&set);
  Draw_Bink_textures(&set, 0, 0, 1, 1);
  auto px = ctx.readPixels();
  Free_Bink_textures(&set);
  return px;
}

class DecodedFrames : public ::testing::TestWithParam<const char*> {};

TEST_P(DecodedFrames, MatchFfmpegRgbConversion) {
  const std::string path = std::string(VZ_FIXTURES_DIR) + "/bink/" + GetParam();
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture missing: " << path;
  if (!stage(16, 16)) GTEST_SKIP() << "no headless OpenGL ES 2 context (EGL/Mesa)";

  double worst = 99, total = 0;
  int compared = 0;
  const bool decoded = decodeFile(path, [&](const AVFrame& f, int index) {
    if (index % 4 != 3) return;  // a first frame is often flat; spread the checks
    gl::GlContext* ctx = stage(f.width, f.height);
    const double p = psnr(drawFrame(*ctx, f), referenceRgb(f));
    EXPECT_GE(p, 35.0) << GetParam() << " frame " << index;
    worst = std::min(worst, p);
    total += p;
    ++compared;
  });
  ASSERT_TRUE(decoded) << "FFmpeg could not decode " << path;
  ASSERT_GT(compared, 0);
  RecordProperty("worst_psnr_db", std::to_string(worst));
  RecordProperty("mean_psnr_db", std::to_string(total / compared));
  std::printf("%s: %d frames, PSNR worst %.2f dB, mean %.2f dB\n", GetParam(), compared, worst, total / compared);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecodedFrames,
                         ::testing::Values("scooter1.bik", "mc2_24d.bik", "v1d.bik", "credits.bik", "tvrncove.bik"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

#ifdef VZ_HAVE_BINKENC
// Encoder-made files of every scaling mode (video flags bits 28-30), with and
// without an alpha plane, played as the video controller plays them: opened
// from memory, textures fitted to the handle's output size and flags word,
// each frame uploaded and drawn into a stage of the output size. Each frame
// must match FFmpeg's decode of the file scaled to that size.
struct ScaleCase {
  uint32_t mode;
  bool alpha;
  uint32_t outW, outH;  // of a 64 x 40 picture
  // Opened by path: a file this small is read whole, and the flags word's bit
  // 29 then says so, overlapping the scaling mode.
  bool byPath = false;
};

class ScaledVideos : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaledVideos, DrawFfmpegsPictureScaledToTheOutputSize) {
  const ScaleCase c = GetParam();
  if (!stage(16, 16)) GTEST_SKIP() << "no headless OpenGL ES 2 context (EGL/Mesa)";
  Start_Bink_decode_thread(0);
  constexpr uint32_t kW = 64, kH = 40, kFrames = 6;
  binkenc::Options o;
  o.width = kW;
  o.height = kH;
  o.keyInterval = 4;
  o.videoFlags = bink::scalingModeBits(c.mode);
  const binkenc::Result r = binkenc::encode(o, binkenc::testPattern(kW, kH, kFrames, c.alpha));
  ASSERT_TRUE(r.ok) << r.error;
  TempDir dir;
  const std::string path = dir.file("scaled.bik");
  ASSERT_TRUE(binkenc::writeFile(path, r.bytes));

  std::vector<std::vector<uint8_t>> reference;
  ASSERT_TRUE(decodeFile(path, [&](const AVFrame& f, int) {
    reference.push_back(referenceScaled(f, int(c.outW), int(c.outH)));
  }));
  ASSERT_EQ(reference.size(), kFrames);

  // With alpha the A plane is decoded too, so that its texture is uploaded and drawn.
  const uint32_t alphaFlag = c.alpha ? BINK_OPEN_ALPHA : 0u;
  BINK* bink = c.byPath ? Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH | alphaFlag)
                        : Open_Bink_video_image(r.bytes.data(), r.bytes.size(), BINK_OPEN_ASSET_IMAGE | alphaFlag);
  ASSERT_NE(bink, nullptr);
  if (c.byPath) {
    EXPECT_NE(bink->OpenFlags & BINK_FLAG_READ_WHOLE, 0u);
  }
  EXPECT_EQ(bink->Width, c.outW);
  EXPECT_EQ(bink->Height, c.outH);
  BINKTEXTURESET set{};
  Get_Bink_buffer_info(bink, &set.bink_buffers);
  ASSERT_TRUE(Create_Bink_textures(&set, int32_t(bink->Width), int32_t(bink->Height), bink->OpenFlags));
  EXPECT_EQ(set.Atexture != 0, c.alpha);
  Register_Bink_buffers(bink, &set.bink_buffers);
  double worst = 99;
  for (uint32_t k = 0; k < kFrames; ++k) {
    ASSERT_EQ(Decode_Bink_frame_async(bink, 0, 0), 1) << "frame " << k + 1;
    ASSERT_EQ(Wait_Bink_decode(bink, -1), 1);
    gl::GlContext* ctx = stage(int(c.outW), int(c.outH));
    Finish_Bink_texture_update(&set);
    Draw_Bink_textures(&set, 0, 0, 1, 1);
    const std::vector<uint8_t> drawn = ctx->readPixels();
    EXPECT_FALSE(CheckGL(7)) << "frame " << k + 1;
    const double colour = psnr(drawn, reference[k], 4, 0, 3);
    EXPECT_GT(colour, 35.0) << "colour, frame " << k + 1;
    worst = std::min(worst, colour);
    if (c.alpha) {
      const double alpha = psnr(drawn, reference[k], 4, 3, 1);
      EXPECT_GT(alpha, 35.0) << "alpha, frame " << k + 1;
      worst = std::min(worst, alpha);
    }
    Advance_Bink_frame(bink);
  }
  Free_Bink_textures(&set);
  Close_Bink_video(bink);
  std::printf("mode %u%s at %ux%u: PSNR worst %.2f dB\n", c.mode, c.alpha ? " with alpha" : "", c.outW, c.outH, worst);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ScaledVideos,
                         ::testing::Values(ScaleCase{0, false, 64, 40}, ScaleCase{0, true, 64, 40},
                                         ScaleCase{1, false, 64, 80}, ScaleCase{1, true, 64, 80},
                                         ScaleCase{2, false, 64, 80}, ScaleCase{2, true, 64, 80},
                                         ScaleCase{3, false, 128, 40}, ScaleCase{3, true, 128, 40},
                                         ScaleCase{4, false, 128, 80}, ScaleCase{4, true, 128, 80},
                                         ScaleCase{5, false, 128, 80}, ScaleCase{5, true, 128, 80},
                                         ScaleCase{6, false, 64, 40}, ScaleCase{7, true, 64, 40},
                                         ScaleCase{0, false, 64, 40, true}, ScaleCase{1, false, 64, 80, true},
                                         ScaleCase{2, true, 64, 80, true}, ScaleCase{4, false, 128, 80, true}),
                         [](const ::testing::TestParamInfo<ScaleCase>& info) {
                           return "mode" + std::to_string(info.param.mode) + (info.param.alpha ? "_alpha" : "") +
                                  (info.param.byPath ? "_by_path" : "");
                         });
#endif

}  // namespace
}  // namespace vz::test
