/*
 * Keeps one process-wide list of sources in publishing order and answers from the newest that has
 * something to say. Publishing, withdrawing and asking share one non-recursive mutex, so a source
 * must not call back into these functions.
 */
#include "platform/audio/sync.h"

#include <mutex>
#include <vector>

namespace vz::audio {
namespace {

struct Published {
  uint64_t id;
  SyncSource source;
};

std::mutex& syncMutex() {
  static std::mutex m;
  return m;
}
std::vector<Published>& sources() {
  static std::vector<Published> v;
  return v;
}

}  // namespace

uint64_t publishSync(SyncSource source) {
  static uint64_t next = 0;
  std::lock_guard<std::mutex> lock(syncMutex());
  sources().push_back({++next, std::move(source)});
  return next;
}

void withdrawSync(uint64_t id) {
  std::lock_guard<std::mutex> lock(syncMutex());
  auto& v = sources();
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it->id == id) {
      v.erase(it);
      return;
    }
}

std::optional<SyncPoint> syncPoint() {
  // Held while the source answers, so that a withdraw waits for the answer.
  std::lock_guard<std::mutex> lock(syncMutex());
  auto& v = sources();
  // Newest first; an empty source or a null answer passes the question to the one published
  // before.
  for (auto it = v.rbegin(); it != v.rend(); ++it)
    if (it->source)
      if (std::optional<SyncPoint> p = it->source()) return p;
  return std::nullopt;
}

std::optional<double> pictureLead() {
  const std::optional<SyncPoint> p = syncPoint();
  if (!p) return std::nullopt;
  // Picture 2.00 and sound 1.95 give 0.05.
  return p->picture - p->sound;
}

}  // namespace vz::audio
