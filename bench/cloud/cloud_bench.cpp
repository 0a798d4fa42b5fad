// Speed of saving, as ratios against baselines measured in the same run.
//
//  - BareDefaultsWrite: one UserDefaults write of a profile record (a whole
//    file written atomically, fsync included): the baseline of the record writes.
//  - RecordWrite/folder, /redis: "doSave" through the extension's function
//    table with a cloud store of that kind: read the record, copy, write it to
//    the user defaults, merge with the cloud store (which writes it there too).
//    x_bare = time / BareDefaultsWrite.
//  - Write/folder, /redis: one store's setObject of the record: the baseline of
//  - SeenByOther/folder, /redis: from the start of that write on one store until the
//    other store (another device of the account) has posted the change
//    notification with its key. x_write = time / Write of the same backend.
// The redis cases start a redis-server of their own on a free port of
// 127.0.0.1 (skipped when it is not installed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "host/host.h"
#include "host/value.h"
#include "platform/cloud/cloud.h"
#include "platform/defaults/user_defaults.h"
#include "platform/notify/notify.h"
#include "tests/support/redis_server.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using vz::plist::Dictionary;
using vz::plist::Value;

vz::test::TempDir& dir() {
  static vz::test::TempDir d;
  return d;
}

vz::test::RedisServer* redis() {
  static vz::test::RedisServer server;
  return server.ok() ? &server : nullptr;
}

std::string location(bool useRedis, const std::string& account) {
  return useRedis ? redis()->url(account) : (dir() / ("cloud-" + account)).string();
}

std::shared_ptr<vz::cloud::KVStore> store(bool useRedis, const std::string& account) {
  std::string error;
  return vz::cloud::makeStore(*vz::cloud::parseLocation(location(useRedis, account), &error));
}

Dictionary record(int n) {
  return {{"chapter", Value(4)},
          {"updated", Value(800000000.0 + n)},
          {"data", Value("resume data of a scene, step " + std::to_string(n))},
          {"manualTip", Value(1)}};
}

std::map<std::string, double> g_baseline;  // ns per iteration, by name
int g_step = 0;  // every write a new value (an equal value is no change)

double nsPerIteration(benchmark::State& state, Clock::time_point t0) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(state.iterations());
}

void BareDefaultsWrite(benchmark::State& state) {
  vz::UserDefaults prefs(dir() / "bare.plist");
  auto t0 = Clock::now();
  for (auto _ : state) prefs.setObject("profile_1", Value(record(++g_step)));
  g_baseline["bare"] = nsPerIteration(state, t0);
}

struct World {
  std::unique_ptr<vz::host::Host> host;
  vz::host::Context* ctx = nullptr;
};

World& world() {
  static World w = [] {
    World w;
    vz::host::HostOptions o;
    o.extensionPath = VZ_EXTENSION_LIB;
    o.defaultsFile = (dir() / "prefs.plist").string();
    o.cloud = "none";
    o.gl = vz::host::GlMode::None;
    w.host = vz::host::Host::start(o);
    if (!w.host || !w.host->extension()) return w;
    w.ctx = w.host->extension()->createContext("object");
    w.ctx->call("icInitialise");
    return w;
  }();
  return w;
}

void RecordWrite(benchmark::State& state, bool useRedis) {
  if (useRedis && !redis()) return state.SkipWithError("redis-server is not installed");
  World& w = world();
  if (!w.ctx) return state.SkipWithError("the extension did not load");
  vz::cloud::setDefaultStore(store(useRedis, "record"));
  using vz::host::Value;
  w.ctx->call("setProfilePos", {Value::makeNumber(1), Value::makeNumber(4)});
  auto t0 = Clock::now();
  for (auto _ : state)
    w.ctx->call("doSave", {Value::makeNumber(1), Value::makeNumber(4), Value::makeString("step " + std::to_string(++g_step))});
  const double ns = nsPerIteration(state, t0);
  if (g_baseline.count("bare")) state.counters["x_bare"] = ns / g_baseline["bare"];
  vz::cloud::setDefaultStore(nullptr);
}

// Waits for the other store's notifications.
struct Seen {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
};

void Write(benchmark::State& state, bool useRedis) {
  if (useRedis && !redis()) return state.SkipWithError("redis-server is not installed");
  auto a = store(useRedis, "latency");
  a->hasAccount();
  auto t0 = Clock::now();
  for (auto _ : state) a->setObject("profile_1", Value(record(++g_step)));
  g_baseline[useRedis ? "redis" : "folder"] = nsPerIteration(state, t0);
}

void SeenByOther(benchmark::State& state, bool useRedis) {
  if (useRedis && !redis()) return state.SkipWithError("redis-server is not installed");
  auto a = store(useRedis, "latency");
  auto b = store(useRedis, "latency");
  a->hasAccount();
  b->hasAccount();
  Seen seen;
  vz::notify::Token token = vz::notify::centre().observe(
      vz::cloud::kDidChangeExternallyNotification, b.get(), vz::notify::Queue::Posting,
      [&](const vz::notify::Notification&) {
        std::lock_guard lock(seen.m);
        ++seen.count;
        seen.cv.notify_all();
      });
  auto t0 = Clock::now();
  for (auto _ : state) {
    int before;
    {
      std::lock_guard lock(seen.m);
      before = seen.count;
    }
    a->setObject("profile_1", Value(record(++g_step)));
    std::unique_lock lock(seen.m);
    if (!seen.cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.count > before; }))
      return state.SkipWithError("the other store never saw the change");
  }
  const double ns = nsPerIteration(state, t0);
  const char* base = useRedis ? "redis" : "folder";
  if (g_baseline.count(base)) state.counters["x_write"] = ns / g_baseline[base];
}

}  // namespace

BENCHMARK(BareDefaultsWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RecordWrite, folder, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RecordWrite, redis, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Write, folder, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Write, redis, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SeenByOther, folder, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SeenByOther, redis, true)->Unit(benchmark::kMicrosecond);
