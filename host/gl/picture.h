// A picture the host read back from one of its framebuffers.
#pragma once
#include <cstdint>
#include <vector>

namespace vz::gl {

// Premultiplied RGBA rows, top row first, 4 * width bytes a row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  uint64_t frame = 0;  // the host frame that showed it (0: not a frame's)
  double time = 0;     // host clock seconds when it was composed
};

}  // namespace vz::gl
