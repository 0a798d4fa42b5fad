/*
 * Tells whether paths can be used, and draws progress for long work. The path checks answer with
 * an empty string for a usable path and otherwise with the reason, so callers test for empty and
 * print the rest. notBink runs unreadable first, then passes the file's first bytes to
 * notBinkMagic. Progress rewrites one line on standard error in place.
 */
#include "tools/options/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/log.h"

namespace vz::cli {

std::string unreadable(const std::string& path) {
  if (path == "-") return "";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  // Opening is the real permission test, as stat succeeds on a file we may not read. Directories
  // are turned away before it because a read-only open accepts them.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return "";
}

std::string notBink(const std::string& path) {
  if (std::string why = unreadable(path); !why.empty()) return why;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  unsigned char magic[4] = {};
  ssize_t n = ::read(fd, magic, sizeof magic);
  // close may change errno, so read's value is saved first.
  const int readErrno = errno;
  ::close(fd);
  if (n < 0) return std::strerror(readErrno);
  return notBinkMagic(magic, size_t(n));
}

std::string notBinkMagic(const unsigned char* magic, size_t n) {
  if (n >= 4 && magic[0] == 'B' && magic[1] == 'I' && magic[2] == 'K' && magic[3] >= 'f' && magic[3] <= 'i') return "";
  if (n == 0) return "not a Bink file (empty)";
  std::string shown;
  // Quotes, backslashes and bytes outside printable ASCII become hex, so the message stays on one
  // line: the bytes 'B', 'I', 0x0a show as BI\x0a.
  for (size_t i = 0; i < n && i < 4; ++i) {
    char hex[8];
    if (magic[i] >= 0x20 && magic[i] < 0x7f && magic[i] != '\'' && magic[i] != '\\') shown += char(magic[i]);
    else std::snprintf(hex, sizeof hex, "\\x%02x", magic[i]), shown += hex;
  }
  return "not a Bink file (magic '" + shown + "')";
}

bool readStandardInput(std::vector<uint8_t>& bytes, std::string* why) {
  bytes.clear();
  uint8_t chunk[1 << 16];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // A signal that arrives before any data is no failure; read again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

std::string unwritable(const std::string& path) {
  if (path == "-") return "";
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::strerror(EISDIR);
  fs::path parent = fs::path(path).parent_path();
  // A bare name such as "out.bik" has an empty parent, which stat would reject.
  if (parent.empty()) parent = ".";
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  return "";
}

bool Progress::shown() { return isatty(STDERR_FILENO) && vz::shownOnStderr(LogLevel::Warning); }

Progress::Progress(std::string what, uint64_t total, std::string unit)
    : what_(std::move(what)), unit_(std::move(unit)), total_(total), on_(shown()) {}

Progress::~Progress() {
  if (drawn_) std::fputc('\n', stderr);
}

void Progress::update(uint64_t done) {
  if (!on_) return;
  auto now = std::chrono::steady_clock::now();
  // The first call and the one that reaches the total get past this limit.
  if (drawn_ && done < total_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  draw(done);
}

void Progress::finish() {
  if (on_) draw(total_);
}

void Progress::draw(uint64_t done) {
  // A total of 0 means unknown: the count is shown alone, and the division is avoided.
  if (total_) {
    std::fprintf(stderr, "\r%s: %llu/%llu %s (%3d%%)", what_.c_str(), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total_), unit_.c_str(), int(done * 100 / total_));
  } else {
    std::fprintf(stderr, "\r%s: %llu %s", what_.c_str(), static_cast<unsigned long long>(done), unit_.c_str());
  }
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace vz::cli
