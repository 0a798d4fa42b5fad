/*
 * Measures the CPU time of named threads through /proc and turns the totals of a play run into one
 * line of text. The two functions share no state: the caller puts the measured seconds into a
 * PlaySummary, and formatSummary divides them by the number of frames shown.
 */
#include "tools/vuvaziv/play_stats.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace vz::cli {

double threadCpuSeconds(const std::string& name) {
  double total = 0;
  std::error_code ec;
  // If the folder cannot be opened, ec takes the error and the loop has no rounds, which leaves 0.
  // Threads that share the name are added up.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string taskName;
    // A thread may end between the listing and this read; it is then skipped. Linux keeps 15
    // characters of a thread name, so a longer `name` matches nothing.
    if (!std::getline(comm, taskName) || taskName != name) continue;
    std::ifstream sched(task.path() / "schedstat");
    unsigned long long runNs = 0;
    if (sched >> runNs) {
      total += double(runNs) * 1e-9;
      continue;
    }
    // Without scheduler statistics: utime + stime (fields 14 and 15) in clock ticks.
    std::ifstream stat(task.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The thread name stands in parentheses and may itself hold spaces or ')', so counting starts
    // after the last one. The format then skips fields 3 to 13.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(line.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                    &stime) == 2)
      total += double(utime + stime) / double(sysconf(_SC_CLK_TCK));
  }
  return total;
}

std::string formatSummary(const PlaySummary& s) {
  // Zero frames give 0 instead of a division by zero; 0.12 s over 60 frames gives 2 ms.
  auto perFrameMs = [&](double seconds) { return s.shown ? seconds * 1000.0 / double(s.shown) : 0.0; };
  double fps = s.wallSeconds > 0 ? double(s.shown) / s.wallSeconds : 0.0;
  char upload[32] = "n/a";
  if (s.haveUpload) std::snprintf(upload, sizeof upload, "%.3f ms", perFrameMs(s.uploadSeconds));
  char line[512];
  std::snprintf(line, sizeof line,
                "shown %llu frames in %.3f s (%.1f fps); per frame: decode %.3f ms, upload %s, nextFrame %.3f ms "
                "(waiting %.3f ms), draw %.3f ms, png %.3f ms",
                static_cast<unsigned long long>(s.shown), s.wallSeconds, fps, perFrameMs(s.decodeSeconds), upload,
                perFrameMs(s.nextFrameSeconds), perFrameMs(s.waitSeconds), perFrameMs(s.drawSeconds),
                perFrameMs(s.pngSeconds));
  std::string out = line;
  if (s.recorded) {
    std::snprintf(line, sizeof line, "; recorded %llu frames written, %llu dropped",
                  static_cast<unsigned long long>(s.recordedFrames), static_cast<unsigned long long>(s.droppedFrames));
    out += line;
  }
  return out;
}

}  // namespace vz::cli
