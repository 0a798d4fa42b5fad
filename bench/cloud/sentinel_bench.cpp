// The redis store behind Sentinel, as ratios against baselines of the same run:
//
//  - Write/redis: one setObject of a profile record on a single redis-server:
//    the baseline.
//  - Write/sentinel: the same on the primary of a deployment with one replica,
//    where a write counts once the replica has it (WAIT).
//    x_redis = time / Write/redis.
//  - Failover: from killing the primary until a write counts again, on the
//    promoted replica. x_down_after = time / the Sentinel's down-after period
//    (1 s), the part no client can shorten.
// Each starts its servers on free ports of 127.0.0.1 (skipped when redis-server
// is not installed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include "platform/cloud/cloud.h"
#include "tests/cloud/redis_deployment.h"
#include "tests/support/redis_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using vz::plist::Dictionary;
using vz::plist::Value;

std::map<std::string, double> g_baseline;  // ns per iteration, by name
int g_step = 0;

Value record(int n) {
  return Value(Dictionary{{"chapter", Value(4)},
                          {"updated", Value(800000000.0 + n)},
                          {"data", Value("resume data of a scene, step " + std::to_string(n))}});
}

std::shared_ptr<vz::cloud::KVStore> store(const std::string& url) {
  std::string error;
  std::optional<vz::cloud::Location> where = vz::cloud::parseLocation(url, &error);
  return where ? vz::cloud::makeStore(*where) : nullptr;
}

void Write(benchmark::State& state, bool sentinel) {
  std::unique_ptr<vz::test::RedisServer> single;
  std::unique_ptr<vz::test::RedisDeployment> deployment;
  std::string url;
  if (sentinel) {
    deployment = std::make_unique<vz::test::RedisDeployment>();
    if (!deployment->ok()) return state.SkipWithError(deployment->why().c_str());
    url = deployment->url("bench");
  } else {
    single = std::make_unique<vz::test::RedisServer>();
    if (!single->ok()) return state.SkipWithError(single->why().c_str());
    url = single->url("bench");
  }
  auto s = store(url);
  if (!s || !s->setObject("profile_1", record(++g_step))) return state.SkipWithError("the store took no write");
  const auto t0 = Clock::now();
  for (auto _ : state)
    if (!s->setObject("profile_1", record(++g_step))) return state.SkipWithError("a write did not count");
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(state.iterations());
  if (!sentinel)
    g_baseline["redis"] = ns;
  else if (g_baseline.count("redis"))
    state.counters["x_redis"] = ns / g_baseline["redis"];
}

void Failover(benchmark::State& state) {
  for (auto _ : state) {
    vz::test::RedisDeployment deployment;
    if (!deployment.ok()) return state.SkipWithError(deployment.why().c_str());
    auto s = store(deployment.url("bench"));
    if (!s || !s->setObject("profile_1", record(++g_step))) return state.SkipWithError("the store took no write");
    const auto t0 = Clock::now();
    deployment.killPrimary();
    bool done = vz::test::eventually([&] { return s->setObject("profile_1", record(++g_step)); });
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!done) return state.SkipWithError("no write counted after the failover");
    state.SetIterationTime(seconds);
    state.counters["x_down_after"] = seconds * 1000 / vz::test::RedisDeployment::kDownAfterMilliseconds;
  }
}

}  // namespace

BENCHMARK_CAPTURE(Write, redis, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Write, sentinel, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(Failover)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
