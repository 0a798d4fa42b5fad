// The main thread under the cloud's faults, as ratios against the same scene
// with the same backend and no fault, measured in the same run.
//
// A playing scene: "nextFrame" + "draw" + glFinish + a host frame (the main
// queue, where merges decide) per frame, a "doSave" every 10th frame, through
// the extension's function table, with the store Host::start installs (the
// backend behind its store thread). Per case:
//   save_ms   the main thread's time per "doSave" (median)
//   p99_ms    the 99th percentile of the frame time (frames with a save included)
//   x_save, x_p99  the same against the same kind of backend without the
//                  fault, sample by sample (medians of the pairs' ratios)
// Faults (each started before the scene and held through it):
//   redis/slow      the server stops answering for 3 s at a time (CLIENT PAUSE,
//                   renewed; the same from the clients' side as DEBUG SLEEP)
//   redis/silent    an address that accepts and never answers
//   redis/flood     another device of the account writes 21,000 times (21,000 change notices)
//   folder/locked   another process holds the folder's flock
// The redis cases start a redis-server of their own on a free port of
// 127.0.0.1 (skipped when it is not installed).
#include <benchmark/benchmark.h>
#include <GLES2/gl2.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "bench/support/scene_host.h"
#include "host/host.h"
#include "host/value.h"
#include "platform/cloud/cloud.h"
#include "tests/support/cloud_faults.h"
#include "tests/support/redis_server.h"
#include "tests/support/temp_dir.h"
#include "tools/binkenc/binkenc.h"

namespace {

using Clock = std::chrono::steady_clock;
using vz::host::Value;
using vz::test::holdLock;
using vz::test::inlineRedisCommand;
using vz::test::SilentAddress;
namespace fs = std::filesystem;

constexpr int kFrames = 120;
constexpr int kSamples = 5;
constexpr int kSaveEvery = 10;
const char* const kApp = "com.quorvantix.vuvaziv";

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

vz::test::TempDir& dir() {
  static vz::test::TempDir d;
  return d;
}

vz::test::RedisServer* redis() {
  static vz::test::RedisServer server;
  return server.ok() ? &server : nullptr;
}

// A 320x180 clip of the encoder's test pattern, the bundle's data asset "clip".
fs::path bundle() {
  static fs::path at = [] {
    binkenc::Options o;
    o.width = 320;
    o.height = 180;
    o.keyInterval = 25;
    binkenc::Result r = binkenc::encode(o, binkenc::testPattern(320, 180, 60, false));
    fs::path b = dir() / "bundle";
    fs::create_directories(b / "Assets");
    std::ofstream(b / "Assets" / "clip", std::ios::binary)
        .write(reinterpret_cast<const char*>(r.bytes.data()), std::streamsize(r.bytes.size()));
    return b;
  }();
  return at;
}

using World = vz::bench::SceneHost;

World& world() {
  static World w = [] {
    vz::host::HostOptions o;
    o.extensionPath = VZ_EXTENSION_LIB;
    o.bundleDir = bundle().string();
    o.bundleId = kApp;
    o.defaultsFile = (dir() / "prefs.plist").string();
    o.cloud = "none";
    o.windowWidth = 320;
    o.windowHeight = 180;
    World w = vz::bench::startScene(o, "clip");
    if (w.ok()) w.ctx->call("setProfilePos", {Value::makeNumber(1), Value::makeNumber(4)});
    return w;
  }();
  return w;
}

struct Figures {
  double saveMs = 0, p99Ms = 0;
};

int g_step = 0;

Figures playScene(World& w) {
  std::vector<double> frames, saves;
  for (int i = 0; i < kFrames; ++i) {
    const Clock::time_point t0 = Clock::now();
    std::optional<vz::host::ValuePtr> more = w.ctx->call("nextFrame");
    if (!more || !*more || !(*more)->boolean().value_or(false)) w.ctx->call("gotoFrame", {Value::makeNumber(1)});
    w.ctx->call("draw");
    glFinish();
    if (i % kSaveEvery == 0) {
      const Clock::time_point s = Clock::now();
      w.ctx->call("doSave", {Value::makeNumber(1), Value::makeNumber(4),
                             Value::makeString("scene step " + std::to_string(++g_step))});
      saves.push_back(msSince(s));
    }
    w.host->tick(1.0 / 60);
    frames.push_back(msSince(t0));
  }
  std::sort(frames.begin(), frames.end());
  Figures f;
  std::sort(saves.begin(), saves.end());
  f.saveMs = saves[saves.size() / 2];
  f.p99Ms = frames[std::min(frames.size() - 1, size_t(double(frames.size()) * 0.99))];
  return f;
}

vz::test::RedisServer* pausedRedis() {
  static vz::test::RedisServer server;
  return server.ok() ? &server : nullptr;
}

std::shared_ptr<vz::cloud::KVStore> storeFor(const std::string& location) {
  std::string error;
  std::optional<vz::cloud::Location> where = vz::cloud::parseLocation(location, &error);
  where->app = kApp;
  return vz::cloud::makeStoreThread(vz::cloud::makeStore(*where));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Samples of the scene alternate between the backend without the fault and
// the same kind of backend with it (a store of its own), so that a busy
// spell of the machine meets both; the ratios are the medians of each pair's.
void Scene(benchmark::State& state, const char* backend, const char* fault) {
  const std::string b = backend, f = fault;
  const bool useRedis = b == "redis";
  if (useRedis && (!redis() || !pausedRedis())) return state.SkipWithError("redis-server is not installed");
  World& w = world();
  if (!w.ok()) return state.SkipWithError("no host, GL or extension");

  std::atomic<bool> stop{false};
  std::thread faulting;
  std::unique_ptr<SilentAddress> silent;
  pid_t holder = -1;
  std::shared_ptr<vz::cloud::KVStore> plain =
      storeFor(useRedis ? redis()->url("player") : (dir() / "cloud-plain").string());
  std::shared_ptr<vz::cloud::KVStore> faulty;
  if (f == "silent") {
    silent = std::make_unique<SilentAddress>();
    faulty = storeFor("redis://127.0.0.1:" + std::to_string(silent->port) + "/player");
  } else if (f == "slow") {
    faulty = storeFor(pausedRedis()->url("player"));
    faulting = std::thread([&] {
      while (!stop) {
        inlineRedisCommand(pausedRedis()->port(), "CLIENT PAUSE 3000 ALL");
        for (int i = 0; i < 30 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  } else if (f == "flood") {
    faulty = storeFor(redis()->url("flooded"));
    faulting = std::thread([&] {
      std::string error;
      auto where = vz::cloud::parseLocation(redis()->url("flooded"), &error);
      where->app = kApp;
      auto peer = vz::cloud::makeStore(*where);
      for (int i = 0; i < 21000 && !stop; ++i) peer->setObject("didRate1", vz::plist::Value(i % 2));
    });
  } else if (f == "locked") {
    const fs::path folder = dir() / "cloud-locked";
    faulty = storeFor(folder.string());
    fs::create_directories(folder / kApp);
    holder = holdLock((folder / kApp / ".default.lock").string());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the fault has begun

  std::vector<double> save, p99, xSave, xP99;
  for (auto _ : state) {
    for (int sample = 0; sample < kSamples; ++sample) {
      vz::cloud::setDefaultStore(plain);
      const Figures base = playScene(w);
      Figures with = base;
      if (faulty) {
        vz::cloud::setDefaultStore(faulty);
        with = playScene(w);
      }
      save.push_back(with.saveMs), p99.push_back(with.p99Ms);
      xSave.push_back(with.saveMs / base.saveMs), xP99.push_back(with.p99Ms / base.p99Ms);
    }
  }
  state.counters["save_ms"] = median(save);
  state.counters["p99_ms"] = median(p99);
  state.counters["x_save"] = median(xSave);
  state.counters["x_p99"] = median(xP99);

  stop = true;
  if (faulting.joinable()) faulting.join();
  if (holder > 0) {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
  }
  if (f == "slow") inlineRedisCommand(pausedRedis()->port(), "CLIENT UNPAUSE");
  // Outside the measure: the store threads land or give up what is queued.
  vz::cloud::setDefaultStore(nullptr);
}

}  // namespace

BENCHMARK_CAPTURE(Scene, folder_none, "folder", "none")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scene, folder_locked, "folder", "locked")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scene, redis_slow, "redis", "slow")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scene, redis_silent, "redis", "silent")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scene, redis_flood, "redis", "flood")->Iterations(1)->Unit(benchmark::kMillisecond);
