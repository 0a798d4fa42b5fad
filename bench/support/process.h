// Whole processes against whole processes, for the benchmarks: a command is
// started with posix_spawn (no shell), its output discarded, and waited for
// with wait4, which gives the child's own CPU time and peak resident memory
// beside the wall time. Pairs of commands run alternately so both sides meet
// the machine in the same state; medians summarise.
#pragma once
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decoder/bink_file.h"
#include "tools/binkenc/binkenc.h"

extern char** environ;

namespace vzbench {

struct Run {
  bool ok = false;
  double wallS = 0;   // start to exit
  double cpuS = 0;    // user + system of the child
  double peakMiB = 0; // peak resident set of the child
  std::string out;    // standard output (first 64 KiB)
};

// Runs argv[0] (a path, or a name looked up in PATH) with extra environment entries.
inline Run runProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  Run r;
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int pipeFd[2];
  if (::pipe2(pipeFd, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipeFd[1]);
  if (err != 0) {
    ::close(pipeFd[0]);
    return r;
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r.out.size() < 65536) r.out.append(buf, size_t(n));
  }
  ::close(pipeFd[0]);
  int status = 0;
  struct rusage ru {};
  while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  r.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpuS = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + 1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  r.peakMiB = double(ru.ru_maxrss) / 1024.0;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// Runs `make` in a forked child and says whether it returned true there. A
// child's peak memory as wait4 gives it starts at its parent's peak (exec
// keeps the larger of the two), so a benchmark that compares peaks makes its
// large inputs this way and never grows itself.
template <class F>
bool inChild(F&& make) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) ::_exit(make() ? 0 : 1);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Ours and a peer, alternately (ours first on even rounds, the peer first on
// odd ones), `rounds` times each: medians of each side and of the per-pair
// ratios.
struct Paired {
  bool ok = true;
  double oursWall = 0, peerWall = 0, oursCpu = 0, peerCpu = 0, oursPeak = 0, peerPeak = 0;
  double wallRatio = 0, cpuRatio = 0, peakRatio = 0;  // medians of ours / peer per pair
};

inline Paired runPaired(const std::vector<std::string>& ours, const std::vector<std::string>& peer, int rounds,
                        const std::vector<std::string>& env = {}) {
  Paired p;
  std::vector<double> ow, pw, oc, pc, om, pm, rw, rc, rm;
  for (int i = 0; i < rounds; ++i) {
    Run a, b;
    if (i % 2 == 0) {
      a = runProcess(ours, env);
      b = runProcess(peer, env);
    } else {
      b = runProcess(peer, env);
      a = runProcess(ours, env);
    }
    if (!a.ok || !b.ok) {
      p.ok = false;
      return p;
    }
    ow.push_back(a.wallS), pw.push_back(b.wallS), oc.push_back(a.cpuS), pc.push_back(b.cpuS);
    om.push_back(a.peakMiB), pm.push_back(b.peakMiB);
    rw.push_back(a.wallS / b.wallS), rc.push_back(a.cpuS / std::max(b.cpuS, 1e-6)), rm.push_back(a.peakMiB / b.peakMiB);
  }
  p.oursWall = median(ow), p.peerWall = median(pw), p.oursCpu = median(oc), p.peerCpu = median(pc);
  p.oursPeak = median(om), p.peerPeak = median(pm);
  p.wallRatio = median(rw), p.cpuRatio = median(rc), p.peakRatio = median(rm);
  return p;
}

// A file of about `bytes` bytes made of our encoder's key frames (the test
// pattern at width x height, `distinct` different frames, no sound) repeated
// in turn: every frame is a key frame, so any order decodes. Written to path.
inline bool writeRepeatedKeyFrames(const std::string& path, uint32_t width, uint32_t height, uint32_t distinct,
                                   uint64_t bytes, std::string* error) {
  binkenc::Options o;
  o.width = width;
  o.height = height;
  o.keyInterval = 1;
  binkenc::Result r = binkenc::encode(o, binkenc::testPattern(width, height, distinct, false));
  if (!r.ok) {
    *error = r.error;
    return false;
  }
  auto info = vz::bink::parseImage(r.bytes.data(), r.bytes.size(), error);
  if (!info) return false;
  uint64_t average = 0;
  for (uint32_t n = 1; n <= distinct; ++n) average += info->frameEnd(n) - info->frameStart(n);
  average /= distinct;
  const uint32_t frames = uint32_t(std::max<uint64_t>(1, (bytes + average / 2) / average));
  std::vector<uint32_t> index;
  uint64_t at = 44 + 4ull * (frames + 1);
  uint32_t largest = 0;
  for (uint32_t k = 0; k < frames; ++k) {
    const uint32_t n = k % distinct + 1, size = info->frameEnd(n) - info->frameStart(n);
    index.push_back(uint32_t(at) | 1u);
    at += size;
    largest = std::max(largest, size);
  }
  index.push_back(uint32_t(at));
  if (at > UINT32_MAX) {
    *error = "too large for a Bink index";
    return false;
  }
  std::vector<uint8_t> head(r.bytes.begin(), r.bytes.begin() + 44);
  const uint32_t words[4] = {uint32_t(at - 8), frames, largest, frames};  // size, frames, largest, capacity
  std::memcpy(head.data() + 4, words, sizeof words);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), 44);
  out.write(reinterpret_cast<const char*>(index.data()), std::streamsize(index.size() * 4));
  for (uint32_t k = 0; k < frames; ++k) {
    const uint32_t n = k % distinct + 1;
    out.write(reinterpret_cast<const char*>(r.bytes.data() + info->frameStart(n)),
              std::streamsize(info->frameEnd(n) - info->frameStart(n)));
  }
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace vzbench
