// A 50 MB chapter pack from a server on 127.0.0.1: our HTTP service (every
// byte hashed with SHA-256 and checked, the files moved into the cache)
// against the same work by commands: curl fetching the same files over one
// connection into a folder, then sha256sum over them, in alternating rounds
// of one run; medians. Ours runs warm in this process, the commands pay their
// start-up (a few milliseconds against hundreds for the transfer).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <random>

#include "bench/support/process.h"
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

// Ours, warm in this process: a fresh cache, then the pack fetched, hashed and moved in. Wall ms.
double fetchOurs(World& w, const std::shared_ptr<vz::odr::Service>& service) {
  fs::remove_all(w.dir / "cache");
  auto done = std::make_shared<std::promise<bool>>();
  auto future = done->get_future();
  const auto t0 = Clock::now();
  auto request = std::make_shared<vz::odr::ResourceRequest>(std::set<std::string>{"C9"}, service);
  request->beginAccessingResources([done](std::optional<vz::odr::Error> e) { done->set_value(!e); });
  if (!future.get()) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The peer doing the same work: the curl command fetching the five files over
// one connection into a folder, then sha256sum hashing them (both started
// without a shell). Wall ms of the two processes.
double fetchPeer(World& w) {
  fs::remove_all(w.dir / "curl");
  fs::create_directories(w.dir / "curl");
  std::vector<std::string> curl = {"curl", "-sf"}, sum = {"sha256sum"};
  for (const std::string& n : w.names) {
    const std::string to = (w.dir / "curl" / n).string();
    curl.insert(curl.end(), {w.server->url() + "/C9/" + n, "-o", to});
    sum.push_back(to);
  }
  const vzbench::Run a = vzbench::runProcess(curl);
  const vzbench::Run b = a.ok ? vzbench::runProcess(sum) : vzbench::Run{};
  if (!a.ok || !b.ok) return -1;
  return (a.wallS + b.wallS) * 1e3;
}

// Ours and the peer alternately (ours first in even rounds), 9 rounds: medians
// of each side and of the per-round ratio.
void Fetch(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("no pack");
  if (!vzbench::runProcess({"curl", "--version"}).ok) return state.SkipWithError("no curl");
  vz::odr::HttpConfig config;
  config.baseURL = w.server->url();
  config.cacheDir = w.dir / "cache";
  auto service = vz::odr::makeHttpService(config);
  std::vector<double> ours, peer, ratio;
  for (auto _ : state) {
    for (int r = 0; r < 9; ++r) {
      double o, p;
      if (r % 2 == 0) o = fetchOurs(w, service), p = fetchPeer(w);
      else p = fetchPeer(w), o = fetchOurs(w, service);
      if (o < 0 || p < 0) return state.SkipWithError("a fetch failed");
      ours.push_back(o), peer.push_back(p), ratio.push_back(o / p);
    }
  }
  const double mb = double(kFiles * kFileBytes) / (1 << 20);
  state.counters["ours_ms"] = vzbench::median(ours);
  state.counters["peer_ms"] = vzbench::median(peer);
  state.counters["ours_MB_per_s"] = mb / (vzbench::median(ours) / 1000);
  state.counters["x_curl_and_sha256sum"] = vzbench::median(ratio);
}

}  // namespace

BENCHMARK(Fetch)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
