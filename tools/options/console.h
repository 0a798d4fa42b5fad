// What our programs tell a person at a terminal: why a file cannot be used
// (in the system's words) and progress on long work. Thread: the main thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vz::cli {

// Why `path` cannot be read as a file ("No such file or directory", "Is a
// directory", "Permission denied"), or "" when it can. "-" is standard input.
std::string unreadable(const std::string& path);
// As unreadable, and for a file that is there, "not a Bink file (magic
// 'XXXX')" when it does not start as one (revisions f to i).
std::string notBink(const std::string& path);
// As notBink, for a file's first bytes already read.
std::string notBinkMagic(const unsigned char* bytes, size_t size);
// All of standard input; false with the system's reason in `why`.
bool readStandardInput(std::vector<uint8_t>& bytes, std::string* why);
// Why `path` cannot be written as a file (its folder missing, a directory), or "".
std::string unwritable(const std::string& path);

// A progress line on standard error, redrawn at most ten times a second:
// only when standard error is a terminal and the log level shows warnings.
class Progress {
 public:
  Progress(std::string what, uint64_t total, std::string unit);
  ~Progress();  // ends the line
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void update(uint64_t done);
  void finish();  // draws the whole done
  static bool shown();  // whether progress lines would be drawn

 private:
  void draw(uint64_t done);
  std::string what_, unit_;
  uint64_t total_;
  bool on_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace vz::cli
