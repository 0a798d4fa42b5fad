// The user's well-known folders (xdg-user-dirs), for services that save files.
#pragma once
#include <filesystem>

#include "platform/api.h"

namespace vz {

// `xdg-user-dir KIND` (e.g. "PICTURES", "VIDEOS") when it answers an absolute
// path, else $HOME/FALLBACK (or /tmp/FALLBACK without a home).
VZ_API std::filesystem::path userDir(const char* kind, const char* fallback);

}  // namespace vz
