/*
 * Formats the current time and deletes old files by name prefix.
 */
#include "platform/time_text.h"

#include <ctime>

namespace vz {

std::string timeText(const char* format, bool utc) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  if (utc)
    gmtime_r(&t, &tm);
  else
    localtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  // strftime returns 0 when the text does not fit, which yields an empty string.
  return std::string(buf, n);
}

void removeAbandonedFiles(const std::filesystem::path& dir, const std::string& prefix, std::chrono::seconds age) {
  std::error_code ec;
  const auto cutoff = std::filesystem::file_time_type::clock::now() - age;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || !e.is_regular_file(ec)) continue;
    // On error last_write_time gives the minimum time, which lies before cutoff, so the ec test
    // keeps a file of unknown age.
    if (e.last_write_time(ec) < cutoff && !ec) std::filesystem::remove(e.path(), ec);
  }
}

}  // namespace vz
