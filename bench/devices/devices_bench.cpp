// Speed of the device services, as ratios against a baseline in the same run.
//
//  - PlayLoop: the host's frame loop playing a 1280x720 scene on a 1280x720
//    stage ("nextFrame" + "draw" through the function table, the compositor,
//    the frame shown), in rounds of three back-to-back runs: alone
//    (plain_ms), with the stage read back every frame (stage_read_ms), and
//    while a screen recording runs (recording_ms: every frame read back,
//    handed to the encoder thread, encoded into MP4; a frame presented while
//    the encoder is behind is dropped without being read back).
//    x_without_recording is the median of the rounds' recording / alone, the
//    rounds alternating which runs first (target: at most 1.15); the same in
//    CPU of the whole process (cpu_x_without_recording, the encoder's work
//    until it has finished included) and the recording's extra CPU per frame
//    actually encoded, which dropped frames cannot flatter.
//  - RecordPaced: 90 frames recorded at the game's real pace (30 fps on the
//    wall clock): the share of frames dropped and each frame's busy time
//    against its 33.3 ms (x_frame_budget).
//  - BareReadPixels and Capture: a bare glReadPixels of the 1280x720 stage
//    (the baseline), and the screenshot's capture of the stage view's whole
//    hierarchy (stage picture plus views over it, drawn offscreen, read back
//    and made an image). Capture reports x_readpixels (target: at most 2).
//  - DrawFloor: the least a capture that draws anything costs: one 8x8
//    scissored clear into an offscreen 1280x720 target, then the same
//    glReadPixels of it (x_readpixels against BareReadPixels). On a software
//    rasterizer this is the hand-off of one scene to the rasterizer threads
//    and back, whatever is drawn.
#include <benchmark/benchmark.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "host/gl/framebuffer.h"
#include "host/gl/gl_context.h"
#include "bench/support/scene_host.h"
#include "host/host.h"
#include "host/value.h"
#include "platform/recorder/recorder.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/view.h"
#include "tools/binkenc/binkenc.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 1280, kH = 720, kClipFrames = 48;

struct Folder {
  fs::path dir = fs::temp_directory_path() / ("vz-devices-bench-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(dir / "bundle" / "Assets"); }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

using World = vz::bench::SceneHost;

World& world() {
  static World w = [] {
    binkenc::Options o;
    o.width = kW;
    o.height = kH;
    o.keyInterval = 25;
    binkenc::Result r = binkenc::encode(o, binkenc::testPattern(kW, kH, kClipFrames, false));
    if (!r.ok) return World{};
    std::ofstream(folder().dir / "bundle" / "Assets" / "scene", std::ios::binary)
        .write(reinterpret_cast<const char*>(r.bytes.data()), std::streamsize(r.bytes.size()));
    vz::host::HostOptions ho;
    ho.extensionPath = VZ_EXTENSION_LIB;
    ho.bundleDir = (folder().dir / "bundle").string();
    ho.windowWidth = kW;
    ho.windowHeight = kH;
    ho.recordingsDir = (folder().dir / "recordings").string();
    return vz::bench::startScene(ho, "scene");
  }();
  return w;
}

// Frames of the play loop; ms per frame.
double playFrames(World& w, int frames) {
  Clock::time_point t0 = Clock::now();
  for (int i = 0; i < frames; ++i)
    w.host->frame(1.0 / 30, [&] {
      w.ctx->call("nextFrame");
      w.ctx->call("draw");
      return true;
    });
  glFinish();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
}

double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One benchmark iteration is a round of three runs of 30 frames, back to
// back so that they share the machine's load: the loop alone, the loop with
// the stage read back each frame (a stage observer that does nothing else),
// the loop while recording. Rounds alternate the order (alone first, then
// recording first) so that a drift of the machine's load favours neither;
// the ratio is the median of each round's paired recording / alone.
void PlayLoop(benchmark::State& state) {
  World& w = world();
  if (!w.ok()) return state.SkipWithError("no host, GL or scene");
  std::shared_ptr<vz::recorder::Recorder> rec = vz::recorder::shared();
  if (!rec) return state.SkipWithError("no recorder");
  playFrames(w, 10);  // warm
  std::vector<double> plain, read, recording, ratio, cpuAlone, cpuRecording, cpuRatio, extraPerEncoded;
  uint64_t dropped = 0, encoded = 0;
  double cpuMs = 0;  // the last run's CPU of the whole process (the encoder's thread too)
  uint64_t encodedInRun = 0;
  auto alone = [&] {
    const double c0 = processCpuMs();
    const double ms = playFrames(w, 30);
    cpuMs = processCpuMs() - c0;
    return ms;
  };
  auto reading = [&] {
    const int observer = w.host->addStageObserver([](const vz::gl::Picture&) {});
    const double ms = playFrames(w, 30);
    w.host->removeStageObserver(observer);
    return ms;
  };
  auto recorded = [&] {
    std::atomic<bool> started{false}, stopped{false};
    const double c0 = processCpuMs();
    rec->startRecording(true, [&](std::optional<vz::recorder::Error>) { started = true; });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double ms = playFrames(w, 30);
    rec->stopRecording([&](std::shared_ptr<vz::recorder::PreviewController>, std::optional<vz::recorder::Error>) {
      stopped = true;
    });
    while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cpuMs = processCpuMs() - c0;  // until the encoder has finished: its work counts
    encodedInRun = 0;
    if (auto* linux = dynamic_cast<vz::recorder::LinuxRecorder*>(rec.get())) {
      dropped += linux->stats().framesDropped;
      encoded += linux->stats().framesEncoded;
      encodedInRun = linux->stats().framesEncoded;
    }
    return ms;
  };
  bool aloneFirst = true;
  for (auto _ : state) {
    double p = 0, r = 0, q = 0, pc = 0, qc = 0;
    if (aloneFirst) {
      p = alone(), pc = cpuMs;
      r = reading();
      q = recorded(), qc = cpuMs;
    } else {
      q = recorded(), qc = cpuMs;
      r = reading();
      p = alone(), pc = cpuMs;
    }
    cpuAlone.push_back(pc / 30), cpuRecording.push_back(qc / 30), cpuRatio.push_back(qc / pc);
    if (encodedInRun > 0) extraPerEncoded.push_back((qc - pc) / double(encodedInRun));
    aloneFirst = !aloneFirst;
    state.SetIterationTime(q * 30 * 1e-3);
    plain.push_back(p);
    read.push_back(r);
    recording.push_back(q);
    ratio.push_back(q / p);
  }
  state.counters["plain_ms"] = median(plain);
  state.counters["stage_read_ms"] = median(read);
  state.counters["recording_ms"] = median(recording);
  state.counters["x_without_recording"] = median(ratio);
  // CPU, so that frames the encoder drops cannot make a recording look cheap:
  // the recording's extra CPU is also given per frame actually encoded.
  state.counters["cpu_ms_per_frame"] = median(cpuAlone);
  state.counters["recording_cpu_ms_per_frame"] = median(cpuRecording);
  state.counters["cpu_x_without_recording"] = median(cpuRatio);
  state.counters["extra_cpu_ms_per_encoded_frame"] = median(extraPerEncoded);
  state.counters["dropped"] = double(dropped);
  state.counters["encoded"] = double(encoded);
}

// A recording of the game as it really runs: 90 frames paced at 30 fps on
// the wall clock. Reports the share of frames the encoder dropped and the
// frame's busy time against the 33.3 ms a frame has (x_frame_budget).
void RecordPaced(benchmark::State& state) {
  World& w = world();
  if (!w.ok()) return state.SkipWithError("no host, GL or scene");
  std::shared_ptr<vz::recorder::Recorder> rec = vz::recorder::shared();
  auto* linux = dynamic_cast<vz::recorder::LinuxRecorder*>(rec.get());
  if (!linux) return state.SkipWithError("no Linux recorder");
  double busy = 0, dropped = 0, offered = 0;
  for (auto _ : state) {
    std::atomic<bool> started{false}, stopped{false};
    rec->startRecording(true, [&](std::optional<vz::recorder::Error>) { started = true; });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Clock::time_point next = Clock::now();
    double frameBusy = 0;
    for (int i = 0; i < 90; ++i) {
      next += std::chrono::microseconds(33333);
      frameBusy += playFrames(w, 1);
      std::this_thread::sleep_until(next);
    }
    rec->stopRecording([&](std::shared_ptr<vz::recorder::PreviewController>, std::optional<vz::recorder::Error>) {
      stopped = true;
    });
    while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto s = linux->stats();
    dropped += double(s.framesDropped);
    offered += double(s.framesOffered);
    busy += frameBusy / 90;
    state.SetIterationTime(frameBusy * 1e-3);
  }
  const double n = double(state.iterations());
  state.counters["busy_ms"] = busy / n;
  state.counters["x_frame_budget"] = busy / n / 33.333;
  state.counters["dropped_share"] = offered > 0 ? dropped / offered : 0;
}

double g_readMs = 0;

void BareReadPixels(benchmark::State& state) {
  World& w = world();
  if (!w.ok()) return state.SkipWithError("no host, GL or scene");
  w.host->frame(0, [&] {
    w.ctx->call("draw");
    return true;
  });
  // One glReadPixels of the stage's framebuffer into a buffer made once.
  std::vector<uint8_t> px(size_t(kW) * kH * 4);
  w.host->gl()->bindStage();
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  double total = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    benchmark::DoNotOptimize(px.data());
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    state.SetIterationTime(ms * 1e-3);
    total += ms;
  }
  g_readMs = total / double(state.iterations());
  state.counters["ms"] = g_readMs;
}

void Capture(benchmark::State& state) {
  World& w = world();
  if (!w.ok()) return state.SkipWithError("no host, GL or scene");
  // Views over the stage, as a shown screenshot and the game's pieces leave them.
  auto stage = w.host->stageView();
  std::vector<std::shared_ptr<vz::ui::View>> views;
  for (int i = 0; i < 4; ++i) {
    auto v = std::make_shared<vz::ui::View>(vz::ui::Rect(100 + i * 200, 100 + i * 100, 300, 200));
    v->setBackgroundColor(vz::ui::Color{0.2 * i, 0.5, 1.0 - 0.2 * i, 0.6});
    stage->addSubview(v);
    views.push_back(v);
  }
  std::vector<uint8_t> px(size_t(320) * 180 * 4, 200);
  auto image = std::make_shared<vz::ui::ImageView>(std::make_shared<vz::ui::Image>(320, 180, px));
  image->setFrame(vz::ui::Rect(0, 0, kW, kH));
  image->setTransform(vz::ui::AffineTransform::scale(0.5, 0.5));
  stage->addSubview(image);
  views.push_back(image);
  w.host->frame(0, [&] {
    w.ctx->call("draw");
    return true;
  });
  double total = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    auto picture = vz::ui::drawViewHierarchy(*stage, kW, kH);
    benchmark::DoNotOptimize(picture.get());
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!picture) return state.SkipWithError("no picture");
    state.SetIterationTime(ms * 1e-3);
    total += ms;
  }
  for (auto& v : views) v->removeFromSuperview();
  const double ms = total / double(state.iterations());
  state.counters["ms"] = ms;
  if (g_readMs > 0) state.counters["x_readpixels"] = ms / g_readMs;
}

void DrawFloor(benchmark::State& state) {
  World& w = world();
  if (!w.ok()) return state.SkipWithError("no host, GL or scene");
  std::unique_ptr<vz::gl::Framebuffer> target = vz::gl::Framebuffer::create(kW, kH);
  if (!target) return state.SkipWithError("no framebuffer");
  std::vector<uint8_t> px(size_t(kW) * kH * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  double total = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    target->bind();
    glEnable(GL_SCISSOR_TEST);
    glScissor(100, 100, 8, 8);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    benchmark::DoNotOptimize(px.data());
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    state.SetIterationTime(ms * 1e-3);
    total += ms;
  }
  w.host->gl()->bindStage();
  const double ms = total / double(state.iterations());
  state.counters["ms"] = ms;
  if (g_readMs > 0) state.counters["x_readpixels"] = ms / g_readMs;
}

}  // namespace

BENCHMARK(PlayLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(RecordPaced)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BareReadPixels)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(Capture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(DrawFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
