// A 50 MB chapter pack from a server on 127.0.0.1: our HTTP service (every
// byte hashed with SHA-256 and checked, the files moved into the cache)
// against the curl command fetching the same files over one connection into
// a folder, measured in the same run. x_curl is the ratio of the means.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>

#include "platform/odr/http_service.h"
#include "platform/odr/pack.h"
#include "tests/chapters/pack_server.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 5;
constexpr size_t kFileBytes = 10u << 20;  // 5 x 10 MB
using Clock = std::chrono::steady_clock;

struct World {
  vz::test::TempDir dir;
  std::unique_ptr<vz::test::PackServer> server;
  std::vector<std::string> names;
  bool ok = false;
};

World& world() {
  static World* w = [] {
    auto* w = new World;
    fs::create_directories(w->dir / "in");
    std::mt19937_64 random(7);
    for (int i = 0; i < kFiles; ++i) {
      std::string bytes(kFileBytes, '\0');
      for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
        uint64_t v = random();
        std::memcpy(&bytes[k], &v, 8);
      }
      std::string name = "scene" + std::to_string(i + 1);
      std::ofstream(w->dir / "in" / name, std::ios::binary) << bytes;
      w->names.push_back(name);
    }
    std::string error;
    w->ok = vz::odr::writePack(w->dir / "in", "C9", w->dir / "server", &error).has_value();
    w->server = std::make_unique<vz::test::PackServer>(w->dir / "server");
    return w;
  }();
  return *w;
}

double g_curlMs = 0;

void CurlCommand(benchmark::State& state) {
  World& w = world();
  if (!w.ok || std::system("curl --version >/dev/null 2>&1") != 0) return state.SkipWithError("no pack or no curl");
  std::string command = "curl -sf";
  for (const std::string& n : w.names) {
    command += " " + w.server->url() + "/C9/" + n + " -o " + (w.dir / "curl" / n).string();
  }
  double total = 0;
  for (auto _ : state) {
    fs::create_directories(w.dir / "curl");
    auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) return state.SkipWithError("curl failed");
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    state.SetIterationTime(ms / 1000);
    total += ms;
    fs::remove_all(w.dir / "curl");
  }
  g_curlMs = total / double(state.iterations());
  state.counters["MB_per_s"] = double(kFiles * kFileBytes) / (1 << 20) / (g_curlMs / 1000);
}

void PackService(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no pack");
  vz::odr::HttpConfig config;
  config.baseURL = w.server->url();
  config.cacheDir = w.dir / "cache";
  auto service = vz::odr::makeHttpService(config);
  double total = 0;
  for (auto _ : state) {
    fs::remove_all(w.dir / "cache");
    auto done = std::make_shared<std::promise<bool>>();
    auto future = done->get_future();
    auto t0 = Clock::now();
    auto request = std::make_shared<vz::odr::ResourceRequest>(std::set<std::string>{"C9"}, service);
    request->beginAccessingResources([done](std::optional<vz::odr::Error> e) { done->set_value(!e); });
    if (!future.get()) return state.SkipWithError("the fetch failed");
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    state.SetIterationTime(ms / 1000);
    total += ms;
  }
  const double mean = total / double(state.iterations());
  state.counters["MB_per_s"] = double(kFiles * kFileBytes) / (1 << 20) / (mean / 1000);
  if (g_curlMs > 0) state.counters["x_curl"] = mean / g_curlMs;
}

}  // namespace

BENCHMARK(CurlCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(PackService)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK_MAIN();
