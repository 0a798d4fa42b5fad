// Finish_Bink_texture_update of a 1280x720 frame against plain glTexSubImage2D
// calls of the same planes (the baseline, run first). Each benchmark reports
// "x_plain": its time per frame over the baseline's in this run.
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
  ~Frame() { Free_Bink_textures(&set); }
};

double g_plainNsPerFrame = 0;

// Runs `upload` per iteration, finished by glFinish; returns ns per frame.
template <typename F>
double timeFrames(benchmark::State& state, F&& upload) {
  using clock = std::chrono::steady_clock;
  upload();  // warm the textures
  glFinish();
  const auto start = clock::now();
  int64_t frames = 0;
  for (auto _ : state) {
    upload();
    glFinish();
    ++frames;
  }
  const double ns = std::chrono::duration<double, std::nano>(clock::now() - start).count();
  state.SetBytesProcessed(frames * (kW * kH + 2 * (kW / 2) * (kH / 2)));
  return frames ? ns / frames : 0;
}

void report(benchmark::State& state, double nsPerFrame) {
  if (g_plainNsPerFrame > 0) state.counters["x_plain"] = nsPerFrame / g_plainNsPerFrame;
  state.counters["ms_per_frame"] = nsPerFrame / 1e6;
}

// Baseline: one glTexSubImage2D per plane from tightly packed planes.
void BM_PlainTexSubImage(benchmark::State& state) {
  if (!context()) return state.SkipWithError("no headless OpenGL ES 2 context");
  Frame f(kW, kW / 2);
  const GLuint names[3] = {Bink_texture_word(&f.set, BINK_TEX_WORD_Y), Bink_texture_word(&f.set, BINK_TEX_WORD_CR),
                           Bink_texture_word(&f.set, BINK_TEX_WORD_CB)};
  const uint8_t* data[3] = {f.y.data(), f.cr.data(), f.cb.data()};
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  g_plainNsPerFrame = timeFrames(state, [&] {
    glActiveTexture(GL_TEXTURE0);
    for (int i = 0; i < 3; ++i) {
      const int w = i ? kW / 2 : kW, h = i ? kH / 2 : kH;
      glBindTexture(GL_TEXTURE_2D, names[i]);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_LUMINANCE, GL_UNSIGNED_BYTE, data[i]);
    }
  });
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  report(state, g_plainNsPerFrame);
}

// Arguments: row-by-row path forced (0/1), padded layout (0/1).
void BM_FinishBinkTextureUpdate(benchmark::State& state) {
  if (!context()) return state.SkipWithError("no headless OpenGL ES 2 context");
  const bool rows = state.range(0) != 0, padded = state.range(1) != 0;
  Frame f(padded ? kW + 16 : kW, padded ? kW / 2 + 16 : kW / 2);
  Bink_force_row_upload(rows);  // after the creation: no slow-upload notice
  const double ns = timeFrames(state, [&] { Finish_Bink_texture_update(&f.set); });
  Bink_force_row_upload(0);
  state.SetLabel(std::string(rows ? "row by row" : "row length") + (padded ? ", padded" : ", decoder"));
  report(state, ns);
}

BENCHMARK(BM_PlainTexSubImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FinishBinkTextureUpdate)
    ->ArgNames({"rows", "padded"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
