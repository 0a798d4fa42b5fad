// Helpers of the scene tests, which run in the one test world
// (tests/support/world.h, World::started): encoded flat clips and the
// pixels a draw must show.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "host/gl/gl_context.h"
#include "tests/support/world.h"
#include "tools/binkenc/binkenc.h"

namespace vz::test {

// An encoded clip of flat frames, one (Y, Cb, Cr) per frame.
struct Flat {
  uint8_t y, cb, cr;
};
binkenc::Result flatClip(uint32_t width, uint32_t height, const std::vector<Flat>& frames, uint32_t videoFlags = 0);

// Studio-range BT.601 RGB of a YCbCr sample, 0..255, clamped.
std::array<int, 3> studioRgb(int y, int cb, int cr);

// Pixel (x, y) of RGBA rows of `width`.
inline std::array<int, 3> rgbAt(const std::vector<uint8_t>& rgba, int width, int x, int y) {
  const uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
  return {p[0], p[1], p[2]};
}

// Every channel of (x, y) within tol of want.
::testing::AssertionResult pixelNear(const std::vector<uint8_t>& rgba, int width, int x, int y,
                                     std::array<int, 3> want, int tol);

}  // namespace vz::test
