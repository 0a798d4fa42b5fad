#include "platform/log.h"

#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>

namespace vz {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<int, LogSink> sinks;
  int next = 1;
  bool opened = false;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives static destructors of other units
  return *r;
}

std::atomic<bool> g_stderr{false};

}  // namespace

void logLine(const std::string& line) {
  Registry& r = registry();
  std::vector<LogSink> sinks;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.opened) {
      openlog("VuvaZIV", LOG_PID, LOG_USER);
      r.opened = true;
    }
    for (auto& [id, sink] : r.sinks) sinks.push_back(sink);
  }
  syslog(LOG_NOTICE, "%s", line.c_str());
  if (g_stderr.load()) std::fprintf(stderr, "%s\n", line.c_str());
  for (auto& sink : sinks) sink(line);
}

void log(const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  std::string line;
  if (n < 0) {
    line = fmt;
  } else if (static_cast<size_t>(n) < sizeof small) {
    line.assign(small, static_cast<size_t>(n));
  } else {
    line.resize(static_cast<size_t>(n));
    std::vsnprintf(line.data(), line.size() + 1, fmt, copy);
  }
  va_end(copy);
  logLine(line);
}

int addLogSink(LogSink sink) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  int id = r.next++;
  r.sinks.emplace(id, std::move(sink));
  return id;
}

void removeLogSink(int handle) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.sinks.erase(handle);
}

void setLogToStderr(bool on) { g_stderr.store(on); }

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(new State) {
  State* s = state_;
  handle_ = addLogSink([s](const std::string& line) {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->lines.push_back(line);
  });
}

LogCapture::~LogCapture() {
  removeLogSink(handle_);
  delete state_;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines;
}

bool LogCapture::contains(const std::string& exact) const { return count(exact) > 0; }

bool LogCapture::containsPrefix(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return std::any_of(state_->lines.begin(), state_->lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

size_t LogCapture::count(const std::string& exact) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<size_t>(std::count(state_->lines.begin(), state_->lines.end(), exact));
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->lines.clear();
}

}  // namespace vz
