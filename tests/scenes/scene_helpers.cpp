/*
 * Encodes flat-colour clips and computes the RGB their samples should show, so a test can compare
 * pixels read back from a draw with the colours it encoded.
 */
#include "tests/scenes/scene_helpers.h"

#include <cmath>
#include <cstdlib>

namespace vz::test {

binkenc::Result flatClip(uint32_t width, uint32_t height, const std::vector<Flat>& frames, uint32_t videoFlags) {
  binkenc::Options o;
  o.width = width;
  o.height = height;
  o.fpsNum = 25;
  o.videoFlags = videoFlags;
  std::vector<binkenc::Frame> in;
  for (const Flat& f : frames) in.push_back(binkenc::makeFrame(width, height, false, f.y, f.cb, f.cr));
  binkenc::Result r = binkenc::encode(o, in);
  EXPECT_TRUE(r.ok) << r.error;
  return r;
}

// Y 16 maps to 0 and Y 235 to 255. For (81, 90, 240) the sums are about (254.4, -0.5, -1.0), which
// clamp and round to (254, 0, 0).
std::array<int, 3> studioRgb(int y, int cb, int cr) {
  double yy = 1.164383 * (y - 16);
  auto clamp = [](double v) { return int(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); };
  return {clamp(yy + 1.596027 * (cr - 128)), clamp(yy - 0.391762 * (cb - 128) - 0.812968 * (cr - 128)),
          clamp(yy + 2.017232 * (cb - 128))};
}

::testing::AssertionResult pixelNear(const std::vector<uint8_t>& rgba, int width, int x, int y,
                                     std::array<int, 3> want, int tol) {
  std::array<int, 3> got = rgbAt(rgba, width, x, y);
  for (int c = 0; c < 3; ++c) {
    // A difference equal to tol passes. The first channel beyond it ends the check, though the
    // message shows all three.
    if (std::abs(got[c] - want[c]) > tol)
      return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is (" << got[0] << "," << got[1] << ","
                                           << got[2] << "), want (" << want[0] << "," << want[1] << "," << want[2]
                                           << ") within " << tol;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vz::test
