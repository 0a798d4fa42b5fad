// Sound and picture in step over a long paced scene: `vuvaziv play` of a
// 5-minute scene with sound (9000 frames at 30 fps, the project's encoder's
// demo pattern with its tone), paced in real time, on a quiet machine and
// with every core kept busy by spinning threads of this process.
//
// How presentation is observed: `play --timing FILE` writes one line a frame
// with the frame's deadline and the monotonic time the host took right after
// the present (Host::lastPresentTime), and the picture's lead over the sound
// heard at that moment (the device's played-sample position less its latency,
// audio/sync.h). Sound minus picture is minus that lead.
//
// Counters per run: the largest |sound - picture| and its value at the end
// (ms), frame interval error p50 / p99 (|interval - 33.3 ms|, ms), frames
// shown more than half an interval after their deadline ("late"). Baseline in
// the same run: the same scene on the null output, which keeps no time, so
// the host's clock paces it: interval p99 as ours / baseline.
//
// A third run puts play at a real-time priority under the same load
// (`chrt -f 5`; needs the right to, as root has).
//
// Devices (--device): sdl (SDL2's dummy driver, the default) or wav (the WAV
// writer at real time). --seconds N shortens the scene (default 300).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/process.h"

namespace fs = std::filesystem;

namespace {

int g_seconds = 300;
std::string g_device = "sdl";
constexpr int kFps = 30;

fs::path workDir() {
  static fs::path d = [] {
    fs::path p = fs::temp_directory_path() / ("vz-sync-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

const std::string& scene() {
  static std::string path = [] {
    binkenc::DemoParams d;
    d.width = 320;
    d.height = 180;
    d.frames = uint32_t(g_seconds * kFps);
    d.fpsNum = kFps;
    d.fpsDen = 1;
    binkenc::Result r = binkenc::demoScene(d);
    if (!r.ok) return std::string();
    std::string p = (workDir() / "scene.bik").string();
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(r.bytes.data()), std::streamsize(r.bytes.size()));
    return p;
  }();
  return path;
}

struct Figures {
  bool ok = false;
  double maxOffsetMs = 0, endOffsetMs = 0, p50 = 0, p99 = 0;
  int late = 0, frames = 0, followed = 0;
};

Figures playOnce(const std::string& audio, bool loaded, bool realtime) {
  Figures f;
  const std::string timing = (workDir() / "timing.txt").string();
  fs::remove(timing);
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  if (loaded)
    for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i)
      load.emplace_back([&stop] {
        volatile uint64_t x = 0;
        while (!stop.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1;
      });
  std::vector<std::string> cmd = {VZ_VUVAZIV, "play", scene(), "--audio", audio, "--timing", timing};
  if (realtime) cmd.insert(cmd.begin(), {"chrt", "-f", "5"});
  vzbench::Run run = vzbench::runProcess(cmd, {"SDL_AUDIODRIVER=dummy"});
  stop = true;
  for (auto& t : load) t.join();
  if (!run.ok) return f;
  std::ifstream in(timing);
  std::vector<double> presented, deadlines;
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    uint64_t n;
    double deadline, shown;
    std::string lead;
    if (!(row >> n >> deadline >> shown >> lead)) continue;
    presented.push_back(shown);
    deadlines.push_back(deadline);
    if (lead != "-") {
      const double offsetMs = -std::stod(lead) * 1000;
      f.maxOffsetMs = std::max(f.maxOffsetMs, std::abs(offsetMs));
      f.endOffsetMs = offsetMs;
      ++f.followed;
    }
    if ((shown - deadline) * kFps > 0.5) ++f.late;
  }
  f.frames = int(presented.size());
  if (presented.size() < 3) return f;
  std::vector<double> err;
  for (size_t i = 1; i < presented.size(); ++i) err.push_back(std::abs((presented[i] - presented[i - 1]) * 1000 - 1000.0 / kFps));
  std::sort(err.begin(), err.end());
  f.p50 = err[err.size() / 2];
  f.p99 = err[std::min(err.size() - 1, size_t(double(err.size()) * 0.99))];
  f.ok = true;
  return f;
}

void Sync(benchmark::State& state, bool loaded, bool realtime) {
  if (scene().empty()) return state.SkipWithError("the encoder could not make the scene");
  const std::string audio = g_device == "wav" ? "wav:" + (workDir() / "sound").string() : "sdl";
  Figures ours, base;
  for (auto _ : state) {
    ours = playOnce(audio, loaded, realtime);
    base = playOnce("null", loaded, realtime);
  }
  if (!ours.ok || !base.ok) return state.SkipWithError("play failed");
  state.counters["frames"] = ours.frames;
  state.counters["followed"] = ours.followed;
  state.counters["max_offset_ms"] = ours.maxOffsetMs;
  state.counters["end_offset_ms"] = ours.endOffsetMs;
  state.counters["interval_p50_ms"] = ours.p50;
  state.counters["interval_p99_ms"] = ours.p99;
  state.counters["late"] = ours.late;
  state.counters["host_clock_p99_ms"] = base.p99;
  state.counters["host_clock_late"] = base.late;
  state.counters["p99_x_host_clock"] = base.p99 > 0 ? ours.p99 / base.p99 : 0;
}

}  // namespace

BENCHMARK_CAPTURE(Sync, quiet, false, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(Sync, loaded, true, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// The same under load with play at a real-time priority (chrt -f 5), as a
// game's process would be given: what the scheduler, not the pacing, costs.
BENCHMARK_CAPTURE(Sync, loaded_chrt, true, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) g_seconds = std::max(2, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--device") && i + 1 < argc) g_device = argv[++i];
    else rest.push_back(argv[i]);
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
