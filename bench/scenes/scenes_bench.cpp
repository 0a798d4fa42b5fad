// Speed of the scene path, as ratios against a baseline in the same run.
//
//  - DecoderAlone: the decoder's own loop (wait, advance, decode next) over
//    300 frames, no upload, no draw: the baseline (time is for 300 frames).
//  - NextFrameDraw/work_ms: "nextFrame" + "draw" through the function table,
//    finished on the GL, after `work_ms` of the caller's own work per frame
//    (the scripts'). With one decode always in flight, the decode overlaps the
//    caller's work: per-frame time ≈ max(decode, work + upload + draw), and
//    the counter wait_ms (time blocked on the decode) falls to ~0 once the
//    work is longer than the decode.
//  - PlayLoop: `vuvaziv play --frames N` without PNGs, the loop's own time per
//    frame (from its summary line, start-up excluded).
#include <benchmark/benchmark.h>
#include <GLES2/gl2.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController+Timings.h"
#include "decoder/bink.h"
#include "host/gl/gl_context.h"
#include "host/host.h"
#include "host/value.h"
#include "tools/binkenc/binkenc.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A 1280x720 clip of the encoder's test pattern (noise in RAW blocks, moving
// patches, fills): costly to decode, like a real scene. The stage is smaller
// (llvmpipe draws on the CPU).
constexpr int kClipW = 1280, kClipH = 720, kFrames = 48;
constexpr int kStageW = 320, kStageH = 180;

const std::vector<uint8_t>& clip() {
  static std::vector<uint8_t> bytes = [] {
    binkenc::Options o;
    o.width = kClipW;
    o.height = kClipH;
    o.keyInterval = 25;
    binkenc::Result r = binkenc::encode(o, binkenc::testPattern(kClipW, kClipH, kFrames, false));
    if (!r.ok) std::fprintf(stderr, "test pattern: %s\n", r.error.c_str());
    return r.bytes;
  }();
  return bytes;
}

// The decoder's own time per frame, measured by DecoderAlone in this run.
double g_decodeMs = 0;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The bundle with the clip as its data asset "clip", removed at exit.
struct BenchBundle {
  fs::path dir = fs::temp_directory_path() / ("vz-scenes-bench-" + std::to_string(::getpid()));
  BenchBundle() {
    fs::create_directories(dir / "Assets");
    std::ofstream(dir / "Assets" / "clip", std::ios::binary)
        .write(reinterpret_cast<const char*>(clip().data()), std::streamsize(clip().size()));
  }
  ~BenchBundle() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const fs::path& bundleDir() {
  static BenchBundle bundle;
  return bundle.dir;
}

void spin(double ms) {
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
  while (Clock::now() < until) {
  }
}

// The decoder's own loop over `bytes` for `frames` frames: ms per frame, or -1.
double decoderLoopMs(const std::vector<uint8_t>& bytes, int64_t frames) {
  Start_Bink_decode_thread(0);
  BINK* bink = Open_Bink_video_image(bytes.data(), bytes.size(), BINK_OPEN_ASSET_IMAGE);
  if (!bink) return -1;
  static BINKFRAMEBUFFERS buffers;
  Get_Bink_buffer_info(bink, &buffers);
  Register_Bink_buffers(bink, &buffers);
  Decode_Bink_frame_async(bink, 0, 0);
  Clock::time_point t0 = Clock::now();
  for (int64_t i = 0; i < frames; ++i) {
    Wait_Bink_decode(bink, -1);
    Advance_Bink_frame(bink);
    Decode_Bink_frame_async(bink, 0, 0);
  }
  Wait_Bink_decode(bink, -1);
  double ms = msSince(t0) / double(frames);
  Close_Bink_video(bink);
  return ms;
}

void DecoderAlone(benchmark::State& state) {
  for (auto _ : state) {
    g_decodeMs = decoderLoopMs(clip(), 300);
    if (g_decodeMs < 0) return state.SkipWithError("cannot open the clip");
    state.SetIterationTime(g_decodeMs * 300 * 1e-3);
  }
  state.counters["ms_per_frame"] = g_decodeMs;
}

struct World {
  std::unique_ptr<vz::host::Host> host;
  vz::host::Context* ctx = nullptr;
  bool ok() const { return host && host->gl() && ctx; }
};

World& world() {
  static World w = [] {
    World w;
    vz::host::HostOptions o;
    o.extensionPath = VZ_EXTENSION_LIB;
    o.bundleDir = bundleDir().string();
    o.windowWidth = kStageW;
    o.windowHeight = kStageH;
    w.host = vz::host::Host::start(o);
    if (!w.host || !w.host->gl()) return w;
    w.ctx = w.host->extension()->createContext("object");
    w.ctx->call("icInitialise");
    w.ctx->call("initBink");
    using vz::host::Value;
    w.ctx->call("loadVideo", {Value::makeString("clip"), Value::makeString("")});
    w.ctx->call("setdraw", {Value::makeNumber(0), Value::makeNumber(0), Value::makeNumber(1), Value::makeNumber(1)});
    return w;
  }();
  return w;
}

void NextFrameDraw(benchmark::State& state) {
  World& w = world();
  if (!w.ok()) return state.SkipWithError("no host, GL or context");
  const double workMs = double(state.range(0));
  VuvaZIV_resetVideoTimings();
  double drawMs = 0;
  Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    spin(workMs);
    w.ctx->call("nextFrame");
    Clock::time_point d = Clock::now();
    w.ctx->call("draw");
    glFinish();
    drawMs += msSince(d);
  }
  double n = double(state.iterations());
  double perFrame = msSince(t0) / n;
  VuvaZIVVideoTimings t{};
  VuvaZIV_getVideoTimings(&t);
  double waitMs = double(t.waitNs) * 1e-6 / n, uploadMs = double(t.uploadNs) * 1e-6 / n;
  state.counters["ms_per_frame"] = perFrame;
  state.counters["wait_ms"] = waitMs;
  state.counters["upload_ms"] = uploadMs;
  state.counters["draw_ms"] = drawMs / n;
  if (g_decodeMs > 0) {
    // Against the decoder's own time per frame.
    state.counters["x_decoder"] = perFrame / g_decodeMs;
    // What the frame would cost if nothing overlapped: work + decode + upload + draw.
    state.counters["x_serial"] = perFrame / (workMs + g_decodeMs + uploadMs + drawMs / n);
    // Share of the decode hidden behind the caller's work, upload and draw.
    state.counters["decode_hidden"] = 1.0 - std::fmin(1.0, waitMs / g_decodeMs);
  }
}

void PlayLoop(benchmark::State& state) {
  const int frames = int(state.range(0));
  // Baseline: the decoder's own loop over the same demo scene.
  binkenc::Result demo = binkenc::demoScene();
  double decodeMs = demo.ok ? decoderLoopMs(demo.bytes, frames) : -1;
  double loopSeconds = 0;
  int64_t shown = 0;
  for (auto _ : state) {
    std::string cmd = "SDL_AUDIODRIVER=dummy '" + std::string(VZ_VUVAZIV) + "' play --frames " +
                      std::to_string(frames) + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return state.SkipWithError("cannot run vuvaziv");
    char line[1024] = {};
    unsigned long long n = 0;
    double secs = 0;
    while (std::fgets(line, sizeof line, p))
      if (std::sscanf(line, "shown %llu frames in %lf s", &n, &secs) == 2) break;
    while (std::fgets(line, sizeof line, p)) {
    }
    if (::pclose(p) != 0 || n == 0) return state.SkipWithError("vuvaziv play failed");
    loopSeconds += secs;
    shown += int64_t(n);
    state.SetIterationTime(secs);
  }
  double perFrame = loopSeconds * 1e3 / double(shown);
  state.counters["ms_per_frame"] = perFrame;
  if (decodeMs > 0) {
    state.counters["decoder_ms"] = decodeMs;
    state.counters["x_decoder"] = perFrame / decodeMs;
  }
}

}  // namespace

BENCHMARK(DecoderAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(NextFrameDraw)->Arg(0)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(200);
// The demo scene (320x180), as scripts/play shows it.
BENCHMARK(PlayLoop)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
