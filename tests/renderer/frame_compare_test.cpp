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

#include "tests/renderer/gl_test_support.h"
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

double psnr(const std::vector<uint8_t>& rgba, const std::vector<uint8_t>& rgb) {
  double sum = 0;
  const size_t pixels = rgb.size() / 3;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double(rgba[i * 4 + c]) - double(rgb[i * 3 + c]);
      sum += d * d;
    }
  const double mse = sum / (pixels * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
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

class DecodedFrames : public testing::TestWithParam<const char*> {};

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
                         testing::Values("scooter1.bik", "mc2_24d.bik", "v1d.bik", "credits.bik", "tvrncove.bik"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace vz::test
