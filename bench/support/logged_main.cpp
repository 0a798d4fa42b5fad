// The main of the cloud benchmarks: Google Benchmark's, with our own log
// lines on standard error when VZ_BENCH_LOG is set (they are quiet otherwise,
// so that the table stays readable).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/log.h"

int main(int argc, char** argv) {
  if (std::getenv("VZ_BENCH_LOG")) vz::setLogToStderr(true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
