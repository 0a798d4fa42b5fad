// Finish_Bink_texture_update of a 1280x720 frame against the baseline, plain
// glTexSubImage2D calls of the same planes (one call per plane, with the row
// length set for padded rows). Every iteration times the baseline and then
// the renderer on the same textures, each finished by glFinish; the reported
// time is the renderer's, "x_plain" the ratio of the two sums and
// "plain_ms" the baseline's time per frame.
//
// Layouts: "decoder" is the decoder's own (pitch = width at 1280); "padded"
// has rows longer than the picture (Y 1296, chroma 656), where the path
// without GL_EXT_unpack_subimage must go row by row.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "VuvaZIV/ios/VuvaZIVIosExtension/gltextures.h"
#include "host/gl/gl_context.h"

namespace {

constexpr int kW = 1280, kH = 720;

vz::gl::GlContext* context() {
  static std::unique_ptr<vz::gl::GlContext> ctx = [] {
    auto c = vz::gl::GlContext::createHeadless(64, 36);
    if (c && !Create_Bink_shaders()) c.reset();
    return c;
  }();
  return ctx.get();
}

struct Frame {
  uint32_t yPitch, cPitch;
  std::vector<uint8_t> y, cr, cb;
  BINKTEXTURESET set{};

  Frame(uint32_t yp, uint32_t cp)
      : yPitch(yp), cPitch(cp), y(yp * kH), cr(cp * kH / 2), cb(cp * kH / 2) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < cr.size(); ++i) cr[i] = static_cast<uint8_t>(i * 3), cb[i] = static_cast<uint8_t>(i * 5);
    BINKFRAMEBUFFERS& fb = set.bink_buffers;
    fb.TotalFrames = 1;
    fb.YABufferWidth = yp;
    fb.YABufferHeight = kH;
    fb.cRcBBufferWidth = cp;
    fb.cRcBBufferHeight = kH / 2;
    fb.Frames[0].YPlane = {y.data(), 1, yp};
    fb.Frames[0].cRPlane = {cr.data(), 1, cp};
    fb.Frames[0].cBPlane = {cb.data(), 1, cp};
    Create_Bink_textures(&set, kW, kH, 0);
  }
  Frame(const Frame&) = delete;
  ~Frame() { Free_Bink_textures(&set); }
};

Frame makeFrame(bool padded) { return padded ? Frame(kW + 16, kW / 2 + 16) : Frame(kW, kW / 2); }

void plainUpload(const Frame& f, bool padded) {
  const GLuint names[3] = {Bink_texture_word(&f.set, BINK_TEX_WORD_Y), Bink_texture_word(&f.set, BINK_TEX_WORD_CR),
                           Bink_texture_word(&f.set, BINK_TEX_WORD_CB)};
  const uint8_t* data[3] = {f.y.data(), f.cr.data(), f.cb.data()};
  const GLint pitch[3] = {static_cast<GLint>(f.yPitch), static_cast<GLint>(f.cPitch), static_cast<GLint>(f.cPitch)};
  glActiveTexture(GL_TEXTURE0);
  for (int i = 0; i < 3; ++i) {
    const int w = i ? kW / 2 : kW, h = i ? kH / 2 : kH;
    glBindTexture(GL_TEXTURE_2D, names[i]);
    if (padded) glPixelStorei(0x0CF2 /* GL_UNPACK_ROW_LENGTH_EXT */, pitch[i]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_LUMINANCE, GL_UNSIGNED_BYTE, data[i]);
  }
  if (padded) glPixelStorei(0x0CF2, 0);
}

// Arguments: row-by-row path forced (0/1), padded layout (0/1).
void BM_FinishBinkTextureUpdate(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  if (!context()) return state.SkipWithError("no headless OpenGL ES 2 context");
  const bool rows = state.range(0) != 0, padded = state.range(1) != 0;
  Frame f = makeFrame(padded);
  Bink_force_row_upload(rows);  // after the creation: no slow-upload notice
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  plainUpload(f, padded);
  Finish_Bink_texture_update(&f.set);
  glFinish();
  double plainNs = 0, finishNs = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    auto t0 = clock::now();
    plainUpload(f, padded);
    glFinish();
    auto t1 = clock::now();
    Finish_Bink_texture_update(&f.set);
    glFinish();
    auto t2 = clock::now();
    const double plain = std::chrono::duration<double, std::nano>(t1 - t0).count();
    const double finish = std::chrono::duration<double, std::nano>(t2 - t1).count();
    plainNs += plain;
    finishNs += finish;
    ++frames;
    state.SetIterationTime(finish * 1e-9);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  Bink_force_row_upload(0);
  state.SetLabel(std::string(rows ? "row by row" : "row length") + (padded ? ", padded" : ", decoder"));
  if (frames > 0 && plainNs > 0) {
    state.counters["x_plain"] = finishNs / plainNs;
    state.counters["plain_ms"] = plainNs / frames / 1e6;
  }
  state.SetBytesProcessed(frames * (kW * kH + 2 * (kW / 2) * (kH / 2)));
}

BENCHMARK(BM_FinishBinkTextureUpdate)
    ->ArgNames({"rows", "padded"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
