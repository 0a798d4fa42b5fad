// Speed of the scene path, as ratios against a baseline in the same run,
// each sample paired with its own baseline taken just before it (so a slow
// spell of the machine meets both), medians over the samples.
//
//  - NextFrameDraw/work_ms: "nextFrame" + "draw" through the function table,
//    finished on the GL, after `work_ms` of the caller's own work per frame
//    (the scripts'), on the stage `vuvaziv play` uses by default (the video's
//    own size, 1280x720). Each sample is kSampleFrames frames, its baseline
//    the decoder's own loop (wait, advance, decode next; no upload, no draw)
//    over as many frames of the same clip. With one decode always in flight,
//    the decode overlaps the caller's work: per-frame time ≈ max(decode,
//    work + upload + draw), and wait_ms (time blocked on the decode) falls
//    to ~0 once the work is longer than the decode.
//  - PlayLoop: `vuvaziv play --frames N` without PNGs, the loop's own time per
//    frame (from its summary line, start-up excluded), each run paired with
//    the decoder's own loop over the same demo scene.
#include <benchmark/benchmark.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController+Timings.h"
#include "decoder/bink.h"
#include "host/gl/gl_context.h"
#include "bench/support/scene_host.h"
#include "host/host.h"
#include "host/value.h"
#include "tools/binkenc/binkenc.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A 1280x720 clip of the encoder's test pattern (noise in RAW blocks, moving
// patches, fills): costly to decode, like a real scene. The stage is the
// clip's size, as `vuvaziv play` makes it.
constexpr int kClipW = 1280, kClipH = 720, kFrames = 48;
constexpr int kStageW = kClipW, kStageH = kClipH;
constexpr int kSampleFrames = 12, kSamples = 9;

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

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

using World = vz::bench::SceneHost;

World& world() {
  static World w = [] {
    vz::host::HostOptions o;
    o.extensionPath = VZ_EXTENSION_LIB;
    o.bundleDir = bundleDir().string();
    o.windowWidth = kStageW;
    o.windowHeight = kStageH;
    return vz::bench::startScene(o, "clip");
  }();
  return w;
}

void NextFrameDraw(benchmark::State& state) {
  World& w = world();
  if (!w.ok()) return state.SkipWithError("no host, GL or context");
  const double workMs = double(state.range(0));
  std::vector<double> frameMs, decodeMs, waitMs, uploadMs, drawMs, xDecoder, xSerial, hidden;
  for (auto _ : state) {
    for (int sample = 0; sample < kSamples; ++sample) {
      const double base = decoderLoopMs(clip(), kSampleFrames);
      if (base < 0) return state.SkipWithError("cannot open the clip");
      VuvaZIV_resetVideoTimings();
      double draw = 0;
      const Clock::time_point t0 = Clock::now();
      for (int i = 0; i < kSampleFrames; ++i) {
        spin(workMs);
        w.ctx->call("nextFrame");
        const Clock::time_point d = Clock::now();
        w.ctx->call("draw");
        glFinish();
        draw += msSince(d);
      }
      const double n = kSampleFrames, perFrame = msSince(t0) / n;
      VuvaZIVVideoTimings t{};
      VuvaZIV_getVideoTimings(&t);
      const double wait = double(t.waitNs) * 1e-6 / n, upload = double(t.uploadNs) * 1e-6 / n;
      frameMs.push_back(perFrame), decodeMs.push_back(base), waitMs.push_back(wait), uploadMs.push_back(upload);
      drawMs.push_back(draw / n);
      xDecoder.push_back(perFrame / base);
      xSerial.push_back(perFrame / (workMs + base + upload + draw / n));
      hidden.push_back(1.0 - std::fmin(1.0, wait / base));
    }
  }
  state.counters["ms_per_frame"] = median(frameMs);
  state.counters["decoder_ms"] = median(decodeMs);
  state.counters["wait_ms"] = median(waitMs);
  state.counters["upload_ms"] = median(uploadMs);
  state.counters["draw_ms"] = median(drawMs);
  // Against the decoder's own time per frame in the same sample.
  state.counters["x_decoder"] = median(xDecoder);
  // What the frame would cost if nothing overlapped: work + decode + upload + draw.
  state.counters["x_serial"] = median(xSerial);
  // Share of the decode hidden behind the caller's work, upload and draw.
  state.counters["decode_hidden"] = median(hidden);
}

void PlayLoop(benchmark::State& state) {
  const int frames = int(state.range(0));
  binkenc::Result demo = binkenc::demoScene();
  if (!demo.ok) return state.SkipWithError("cannot make the demo scene");
  std::vector<double> perFrame, base, ratio;
  for (auto _ : state) {
    const double decodeMs = decoderLoopMs(demo.bytes, frames);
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
    if (::pclose(p) != 0 || n == 0 || decodeMs <= 0) return state.SkipWithError("vuvaziv play failed");
    const double ms = secs * 1e3 / double(n);
    perFrame.push_back(ms), base.push_back(decodeMs), ratio.push_back(ms / decodeMs);
    state.SetIterationTime(secs);
  }
  state.counters["ms_per_frame"] = median(perFrame);
  state.counters["decoder_ms"] = median(base);
  state.counters["x_decoder"] = median(ratio);
}

}  // namespace

BENCHMARK(NextFrameDraw)->Arg(0)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(1);
// The demo scene (320x180), as scripts/play shows it.
BENCHMARK(PlayLoop)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
