#include "platform/log.h"

#include <dlfcn.h>
#include <link.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::atomic<LogLevel> g_stderrLevel{LogLevel::Quiet};

int syslogPriority(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return LOG_ERR;
    case LogLevel::Warning: return LOG_WARNING;
    case LogLevel::Debug: return LOG_DEBUG;
    default: return LOG_NOTICE;
  }
}

std::string vformat(const char* fmt, va_list ap) {
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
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
  return line;
}

}  // namespace

void logLineAt(LogLevel level, const std::string& line) {
  if (level == LogLevel::Quiet) return;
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
  syslog(syslogPriority(level), "%s", line.c_str());
  if (shownOnStderr(level)) std::fprintf(stderr, "%s\n", line.c_str());
  for (auto& sink : sinks) sink(line);
}

void logLine(const std::string& line) { logLineAt(LogLevel::Info, line); }

void log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string line = vformat(fmt, ap);
  va_end(ap);
  logLineAt(LogLevel::Info, line);
}

void logAt(LogLevel level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string line = vformat(fmt, ap);
  va_end(ap);
  logLineAt(level, line);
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

void setStderrLevel(LogLevel level) { g_stderrLevel.store(level); }
LogLevel stderrLevel() { return g_stderrLevel.load(); }
bool shownOnStderr(LogLevel level) { return level != LogLevel::Quiet && level <= g_stderrLevel.load(); }
void setLogToStderr(bool on) { g_stderrLevel.store(on ? LogLevel::Debug : LogLevel::Quiet); }

std::optional<LogLevel> parseLogLevel(const std::string& text) {
  static const std::pair<const char*, LogLevel> kNames[] = {
      {"quiet", LogLevel::Quiet},   {"panic", LogLevel::Error}, {"fatal", LogLevel::Error},
      {"error", LogLevel::Error},   {"warning", LogLevel::Warning}, {"info", LogLevel::Info},
      {"verbose", LogLevel::Info},  {"debug", LogLevel::Debug}, {"trace", LogLevel::Debug},
  };
  for (const auto& [name, level] : kNames)
    if (text == name) return level;
  // FFmpeg's numbers: -8 quiet, 0 panic, 8 fatal, 16 error, 24 warning, 32 info, 40 verbose, 48 debug, 56 trace.
  char* end = nullptr;
  long n = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') return std::nullopt;
  if (n < 0) return LogLevel::Quiet;
  if (n < 24) return LogLevel::Error;
  if (n < 32) return LogLevel::Warning;
  if (n < 48) return LogLevel::Info;
  return LogLevel::Debug;
}

void logForeign(LogLevel level, const std::string& source, std::string text) {
  if (!shownOnStderr(level)) return;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return;
  logLineAt(level, "[" + source + "] " + text);
}

// ---- Foreign libraries, reached by dlopen so that none of them is linked here.
namespace {

std::atomic<bool> g_routing{false};

// SDL_LogOutputFunction: (userdata, category, SDL_LogPriority, message).
void sdlOutput(void*, int, int priority, const char* message) {
  // SDL_LOG_PRIORITY_VERBOSE 1, DEBUG 2, INFO 3, WARN 4, ERROR 5, CRITICAL 6.
  LogLevel level = priority >= 5 ? LogLevel::Error : priority == 4 ? LogLevel::Warning
                                                   : priority == 3 ? LogLevel::Info
                                                                   : LogLevel::Debug;
  logForeign(level, "sdl", message ? message : "");
}

// snd_lib_error_handler_t. ALSA's messages are the reasons SDL's own error
// repeats (no card, no device): details, not errors of the program.
void alsaError(const char* file, int line, const char* function, int, const char* fmt, ...) {
  if (!shownOnStderr(LogLevel::Info)) return;
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  char where[256];
  std::snprintf(where, sizeof where, "%s:%d:(%s) ", file ? file : "?", line, function ? function : "?");
  logForeign(LogLevel::Info, "alsa", where + text);
}

// wl_log_func_t. libwayland-client says why no compositor can be reached
// (e.g. "XDG_RUNTIME_DIR is invalid") while SDL tries its drivers in turn.
void waylandLog(const char* fmt, va_list ap) {
  if (!shownOnStderr(LogLevel::Info)) return;
  va_list copy;
  va_copy(copy, ap);
  std::string text = vformat(fmt, copy);
  va_end(copy);
  logForeign(LogLevel::Info, "wayland", text);
}

// The library when it is in the process already (loaded = true) or, for
// the ones SDL loads itself later, loaded now and kept: SDL's own dlopen
// of the same soname then gets this instance, handler and all.
void* library(const char* soname, bool loadIt) {
  void* h = dlopen(soname, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (!h && loadIt) h = dlopen(soname, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  return h;
}

// The path of a loaded library whose name contains `name`, or "". Looked
// up in the loader's list, not with dlopen, which would try to find it.
std::string loadedPath(const char* name) {
  struct Search {
    const char* name;
    std::string found;
  } search{name, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name && std::strstr(info->dlpi_name, s->name)) {
          s->found = info->dlpi_name;
          return 1;
        }
        return 0;
      },
      &search);
  return search.found;
}

// EGLDEBUGPROCKHR (EGL_KHR_debug): Mesa's EGL reports the errors of calls,
// which our GL context reports in its own words: details, shown from info on.
void eglMessage(unsigned, const char* command, int type, void*, void*, const char* message) {
  // EGL_DEBUG_MSG_CRITICAL_KHR 0x33B9, ERROR 0x33BA, WARN 0x33BB, INFO 0x33BC.
  LogLevel level = type == 0x33B9 ? LogLevel::Error : type == 0x33BC ? LogLevel::Debug : LogLevel::Info;
  logForeign(level, "egl", std::string(command ? command : "?") + ": " + (message ? message : ""));
}

void routeEgl() {
  static bool done = false;
  if (done) return;
  const std::string path = loadedPath("libEGL.so");
  if (path.empty()) return;
  done = true;
  void* egl = library(path.c_str(), false);
  if (!egl) return;
  using GetProc = void* (*)(const char*);
  auto getProc = reinterpret_cast<GetProc>(dlsym(egl, "eglGetProcAddress"));
  if (!getProc) return;
  using Callback = void (*)(unsigned, const char*, int, void*, void*, const char*);
  using Control = int (*)(Callback, const intptr_t*);
  auto control = reinterpret_cast<Control>(getProc("eglDebugMessageControlKHR"));
  if (!control) return;
  // Every type on (EGL_TRUE = 1); EGL_NONE (0x3038) ends the list.
  const intptr_t attributes[] = {0x33B9, 1, 0x33BA, 1, 0x33BB, 1, 0x33BC, 1, 0x3038};
  control(eglMessage, attributes);
}

void routeLibraries() {
  // Not the sinks' lock: a library may log through us while it is set up.
  static std::mutex routing;
  std::lock_guard<std::mutex> lock(routing);
  routeEgl();
  static bool done = false;
  if (done) return;
  const std::string sdlPath = loadedPath("libSDL2-2.0.so");
  if (sdlPath.empty()) return;  // nothing of these libraries runs before SDL is in the process
  void* sdl = library(sdlPath.c_str(), false);
  if (!sdl) return;
  done = true;
  using Output = void (*)(void*, int, int, const char*);
  using SetOutput = void (*)(Output, void*);
  using SetAll = void (*)(int);
  if (auto set = reinterpret_cast<SetOutput>(dlsym(sdl, "SDL_LogSetOutputFunction"))) set(sdlOutput, nullptr);
  // SDL filters by priority before its output function sees a line: let
  // through what our level shows.
  if (auto all = reinterpret_cast<SetAll>(dlsym(sdl, "SDL_LogSetAllPriority"))) {
    LogLevel l = stderrLevel();
    all(l >= LogLevel::Debug ? 1 : l >= LogLevel::Info ? 3 : l >= LogLevel::Warning ? 4 : 5);
  }
  // SDL loads these itself when its drivers start, after this point.
  if (void* wl = library("libwayland-client.so.0", true)) {
    using SetHandler = void (*)(void (*)(const char*, va_list));
    if (auto set = reinterpret_cast<SetHandler>(dlsym(wl, "wl_log_set_handler_client"))) set(waylandLog);
  }
  if (void* asound = library("libasound.so.2", true)) {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(asound, "snd_lib_error_set_handler"))) set(alsaError);
  }
}

}  // namespace

void installForeignLogRouting() {
  g_routing.store(true);
  routeLibraries();
}

void routeForeignLogsAfterLoad() {
  if (g_routing.load()) routeLibraries();
}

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
