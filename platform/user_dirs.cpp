#include "platform/user_dirs.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vz {

std::filesystem::path userDir(const char* kind, const char* fallback) {
  // A fixed command; KIND is one of our own constants, and the answer is only
  // used as a folder.
  std::string command = std::string("xdg-user-dir ") + kind + " 2>/dev/null";
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::string out;
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (!out.empty() && out.front() == '/') return out;
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / fallback;
}

}  // namespace vz
