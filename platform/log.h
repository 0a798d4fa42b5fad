// The one logger. Every diagnostic of the system goes through vz::log, in
// printf style; it reaches the system log (syslog) and every installed sink.
// Thread-safe. Lines carry no trailing newline.
//
// Each line has a level. Our own lines are Info unless said otherwise; the
// lines of the libraries we use (FFmpeg, SDL, ALSA, libwayland: routed here by
// the programs that want them, see installForeignLogRouting) keep their own
// level. Standard error shows the lines at or above the stderr level, which is
// Quiet (nothing) unless a program sets it: the command-line tools show
// warnings and errors by default, and every line with --log.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/api.h"

namespace vz {

// Ordered from least to most talkative, as FFmpeg's -loglevel names them.
enum class LogLevel { Quiet, Error, Warning, Info, Debug };

VZ_API void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
VZ_API void logAt(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
VZ_API void logLine(const std::string& line);
VZ_API void logLineAt(LogLevel level, const std::string& line);

// Sinks receive each line after formatting. Tests install a LogCapture.
using LogSink = std::function<void(const std::string&)>;
VZ_API int addLogSink(LogSink sink);  // returns a handle for removeLogSink
VZ_API void removeLogSink(int handle);

// The most talkative level that still reaches standard error.
VZ_API void setStderrLevel(LogLevel level);
VZ_API LogLevel stderrLevel();
// Whether a line at `level` would reach standard error: what foreign
// routers check before they format a line.
VZ_API bool shownOnStderr(LogLevel level);
// Every line on standard error (on) or none (off).
VZ_API void setLogToStderr(bool on);

// "quiet", "error", "warning", "info", "debug" and FFmpeg's other names
// ("panic", "fatal", "verbose", "trace") or its numbers (-8 .. 56).
VZ_API std::optional<LogLevel> parseLogLevel(const std::string& text);

// Routes the messages of the libraries that would otherwise write to
// standard error on their own through this logger, at their own levels:
// SDL's log output and ALSA's error handler once SDL is in the process,
// libwayland-client's log handler when it can be loaded, and EGL's error
// reports (EGL_KHR_debug) once libEGL is in the process. The libraries are
// found with dlopen, never linked; call it again after a module that loads
// SDL (Module::load does). Main thread, before the libraries are used.
// FFmpeg's av_log needs libavutil linked, so the programs install that
// callback themselves and pass its lines to logForeign.
VZ_API void installForeignLogRouting();
// One line of a foreign library (`source` e.g. "ffmpeg:binkvideo", "sdl"),
// logged as "[source] text" when `level` is shown; a trailing newline is dropped.
// Module::load calls it after each module it loads (a no-op until a
// program installs the routing).
VZ_API void routeForeignLogsAfterLoad();
VZ_API void logForeign(LogLevel level, const std::string& source, std::string text);

// RAII capture of every line logged while it lives.
class VZ_API LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> lines() const;
  bool contains(const std::string& exact) const;
  bool containsPrefix(const std::string& prefix) const;
  size_t count(const std::string& exact) const;
  void clear();

 private:
  struct State;
  State* state_;
  int handle_;
};

}  // namespace vz
