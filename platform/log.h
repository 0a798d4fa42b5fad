// The one logger. Every diagnostic of the system goes through vz::log, in
// printf style; it reaches the system log (syslog) and every installed sink.
// Thread-safe. Lines carry no trailing newline.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/api.h"

namespace vz {

VZ_API void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
VZ_API void logLine(const std::string& line);

// Sinks receive each line after formatting. Tests install a LogCapture.
using LogSink = std::function<void(const std::string&)>;
VZ_API int addLogSink(LogSink sink);  // returns a handle for removeLogSink
VZ_API void removeLogSink(int handle);

// Send lines to standard error as well as syslog (the command-line tools set it).
VZ_API void setLogToStderr(bool on);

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
