// `vuvaziv play` as a user starts it, whole processes against whole
// processes (see bench/support/process.h: alternating pairs, medians, the
// children's CPU time and peak memory from wait4).
//
//  - FirstFrame/FILE: `vuvaziv play FILE --frames 1` against
//    `ffmpeg -i FILE -frames:v 1 -vf format=rgba -f null -` on the real
//    files, on encoder-made 720p and 1080p scenes and on 1080p files of 10
//    and 100 MB (400 MB with --large): wall, CPU and peak memory, each as
//    ours / FFmpeg's.
//  - BySize/MB: the same first frame of an N MB file paired with the 10 MB
//    file of the same picture size: time and peak memory, N MB / 10 MB.
//  (The play loop's CPU per frame, against mpv and the GL's floor, is floor_bench's.)
//
// Options before Google Benchmark's: --large adds the 400 MB file; --rounds N
// (default 5) pairs per figure.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/support/process.h"

namespace fs = std::filesystem;

namespace {

int g_rounds = 5;
bool g_large = false;
const std::vector<std::string> kEnv = {"SDL_AUDIODRIVER=dummy"};

struct Clip {
  std::string label, path;
};

fs::path workDir() {
  static fs::path d = [] {
    fs::path p = fs::temp_directory_path() / ("vz-play-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

// The 1080p files of each size, made once (1080p test-pattern key frames, ~2.3 MB each).
const std::string& sizedFile(int mb) {
  static std::map<int, std::string> made;
  auto it = made.find(mb);
  if (it != made.end()) return it->second;
  std::string path = (workDir() / ("pattern1080_" + std::to_string(mb) + "MB.bik")).string();
  const bool written = vzbench::inChild([&] {
    std::string error;
    if (vzbench::writeRepeatedKeyFrames(path, 1920, 1080, 4, uint64_t(mb) * 1000 * 1000, &error)) return true;
    std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), error.c_str());
    return false;
  });
  if (!written) path.clear();
  return made.emplace(mb, path).first->second;
}

std::vector<std::string> playFirst(const std::string& f) { return {VZ_VUVAZIV, "play", f, "--frames", "1"}; }
std::vector<std::string> ffmpegFrames(const std::string& f, int n) {
  return {"ffmpeg", "-nostdin", "-v", "quiet", "-i", f, "-frames:v", std::to_string(n), "-vf", "format=rgba", "-f", "null", "-"};
}

void FirstFrame(benchmark::State& state, std::string path) {
  if (path.empty() || !fs::exists(path)) return state.SkipWithError("no file");
  vzbench::Paired p;
  for (auto _ : state) p = vzbench::runPaired(playFirst(path), ffmpegFrames(path, 1), g_rounds, kEnv);
  if (!p.ok) return state.SkipWithError("a command failed");
  state.counters["file_MB"] = double(fs::file_size(path)) / 1e6;
  state.counters["ours_s"] = p.oursWall;
  state.counters["ffmpeg_s"] = p.peerWall;
  state.counters["wall_x_ffmpeg"] = p.wallRatio;
  state.counters["cpu_x_ffmpeg"] = p.cpuRatio;
  state.counters["ours_peak_MiB"] = p.oursPeak;
  state.counters["ffmpeg_peak_MiB"] = p.peerPeak;
  state.counters["peak_x_ffmpeg"] = p.peakRatio;
}

void BySize(benchmark::State& state) {
  const int mb = int(state.range(0));
  const std::string& big = sizedFile(mb);
  const std::string& small = sizedFile(10);
  if (big.empty() || small.empty()) return state.SkipWithError("cannot make the files");
  vzbench::Paired p;
  for (auto _ : state) p = vzbench::runPaired(playFirst(big), playFirst(small), g_rounds, kEnv);
  if (!p.ok) return state.SkipWithError("vuvaziv play failed");
  state.counters["big_s"] = p.oursWall;
  state.counters["10MB_s"] = p.peerWall;
  state.counters["wall_x_10MB"] = p.wallRatio;
  state.counters["big_peak_MiB"] = p.oursPeak;
  state.counters["10MB_peak_MiB"] = p.peerPeak;
  state.counters["peak_x_10MB"] = p.peakRatio;
}

// An encoder-made scene of the size (moving bars, a tone), made once.
std::string demoScene(uint32_t w, uint32_t h) {
  const std::string path = (workDir() / ("demo" + std::to_string(h) + ".bik")).string();
  if (fs::exists(path)) return path;
  binkenc::DemoParams d;
  d.width = w;
  d.height = h;
  d.frames = 50;
  const bool made = vzbench::inChild([&] {
    binkenc::Result r = binkenc::demoScene(d);
    return r.ok && binkenc::writeFile(path, r.bytes);
  });
  return made ? path : std::string();
}

void registerAll() {
  std::vector<Clip> real;
  for (const char* n : {"scooter1.bik", "mc2_24d.bik", "v1d.bik", "tvrncove.bik", "credits.bik"}) {
    const std::string p = std::string(VZ_FIXTURES_DIR) + "/bink/" + n;
    if (fs::exists(p)) real.push_back({n, p});
  }
  for (const Clip& c : real)
    benchmark::RegisterBenchmark(("FirstFrame/" + c.label).c_str(), FirstFrame, c.path)
        ->Iterations(1)->Unit(benchmark::kMillisecond);
  std::vector<int> sizes = {10, 100};
  if (g_large) sizes.push_back(400);
  for (int mb : sizes)
    benchmark::RegisterBenchmark(("FirstFrame/pattern1080_" + std::to_string(mb) + "MB").c_str(),
                                 [mb](benchmark::State& s) { FirstFrame(s, sizedFile(mb)); })
        ->Iterations(1)->Unit(benchmark::kMillisecond);
  auto* bySize = benchmark::RegisterBenchmark("BySize/MB", BySize)->Iterations(1)->Unit(benchmark::kMillisecond);
  for (int mb : sizes)
    if (mb != 10) bySize->Arg(mb);
  for (auto [w, h] : {std::pair{1280u, 720u}, std::pair{1920u, 1080u}})
    benchmark::RegisterBenchmark(("FirstFrame/demo" + std::to_string(h)).c_str(),
                                 [w = w, h = h](benchmark::State& s) { FirstFrame(s, demoScene(w, h)); })
        ->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large") == 0) {
      g_large = true;
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      g_rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(workDir(), ec);
  return 0;
}
