// Writes a picture the host shows to a PNG file (libpng).
#pragma once
#include <cstdint>
#include <string>

#include "platform/api.h"

namespace vz::gl {

// `rgba` holds height rows of width RGBA pixels, top row first, `stride`
// bytes apart (0: width * 4). With keepAlpha false the file is RGB (opaque, as
// a person sees the stage); with true it keeps the alpha channel. False plus
// one log line when the file cannot be written.
VZ_API bool writePng(const std::string& path, const uint8_t* rgba, int width, int height,
                     bool keepAlpha = false, int stride = 0);

}  // namespace vz::gl
