// Time stamps and leftovers in file names, shared by the stores and the
// services that write files.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/api.h"

namespace vz {

// strftime of the current time (UTC or local) in `format`, at most 63 bytes.
VZ_API std::string timeText(const char* format, bool utc);
// "20261221T140500Z": the mark put on files moved aside.
inline std::string utcStamp() { return timeText("%Y%m%dT%H%M%SZ", true); }

// Removes the regular files in `dir` whose names begin with `prefix` and that
// nobody has touched for `age`: temporaries of writers that were killed.
VZ_API void removeAbandonedFiles(const std::filesystem::path& dir, const std::string& prefix,
                                 std::chrono::seconds age);

}  // namespace vz
