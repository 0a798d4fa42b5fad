// What every `vuvaziv` command shares: the host options as rows of its
// option table, and (console.h) why a file cannot be used and progress.
//
// Exit statuses, the same for every command: 0 done; 1 the input could not
// be used (missing, unreadable, not a Bink file, the extension or host would
// not start, a write failed); 2 a usage mistake (bad option or value, unknown
// function in a call, a frame or seek past the end, a bad pack tag).
#pragma once
#include <string>
#include <vector>

#include "host/host_options.h"
#include "tools/options/console.h"
#include "tools/options/options.h"

namespace vz::cli {

inline constexpr int kDone = 0;
inline constexpr int kInputUnusable = 1;
inline constexpr int kUsageMistake = 2;
inline constexpr const char* kExitStatus =
    "0 done, 1 the input could not be used, 2 a usage mistake (bad option or value)";

// The rows of VZ_HOST_OPTIONS setting `options`, under the heading "host
// options"; the names in `except` are left out (a command that sets them itself).
std::vector<opt::Option> hostOptionRows(host::HostOptions& options, const std::vector<std::string>& except = {});

// Why the cloud folder that --cloud names cannot be used (made if missing,
// then written), in the system's words; "" when it can or --cloud names no folder.
std::string unusableCloud(const host::HostOptions& options);

}  // namespace vz::cli
