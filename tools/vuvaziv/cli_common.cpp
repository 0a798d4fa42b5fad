/*
 * Turns the shared host options into rows of a command's option table, and checks a --cloud folder
 * by creating and probing it. Parsing the rows fills the caller's HostOptions, which unusableCloud
 * then reads.
 */
#include "tools/vuvaziv/cli_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/cloud/cloud.h"
#include "platform/log.h"

namespace vz::cli {

// Each setter captures options by reference, so that object must outlive the returned rows and the
// parse that runs them.
std::vector<opt::Option> hostOptionRows(host::HostOptions& options, const std::vector<std::string>& except) {
  std::vector<opt::Option> rows;
  for (const host::HostOptionRow& row : host::hostOptionTable()) {
    if (std::find(except.begin(), except.end(), row.name) != except.end()) continue;
    auto set = row.set;
    // A null value or an absent one becomes "", since a std::string cannot be built from a null
    // pointer.
    rows.push_back({row.name, 0, row.value ? row.value : "",
                    [&options, set](const std::string& v, std::string* why) { return set(options, v, why); },
                    row.help, "host options"});
  }
  return rows;
}

std::string unusableCloud(const host::HostOptions& options) {
  if (options.cloud.empty()) return "";
  std::string error;
  auto where = cloud::parseLocation(options.cloud, &error);
  if (!where) return error;
  // A location of another kind has no local folder to make or probe, so it passes once it parses.
  if (where->kind != cloud::Location::Kind::Folder) return "";
  std::error_code ec;
  std::filesystem::create_directories(where->folder, ec);
  if (ec) return ec.message();
  if (!std::filesystem::is_directory(where->folder, ec)) return std::strerror(ENOTDIR);
  if (::access(where->folder.c_str(), W_OK) != 0) return std::strerror(errno);
  return "";
}

}  // namespace vz::cli
