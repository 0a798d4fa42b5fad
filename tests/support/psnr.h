// Peak signal-to-noise ratio of a drawn picture against a reference, the
// measure the tests compare pictures with (35 dB and up: the same picture).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vz::test {

// PSNR in dB of channels [first, first + count) of RGBA pixels against a
// reference of `stride` bytes a pixel holding the same channels in order
// (stride 3: RGB), over the pixels both hold. 99 when they are equal, 0 when
// there is nothing to compare.
inline double psnr(const std::vector<uint8_t>& rgba, const std::vector<uint8_t>& ref, int stride = 3, int first = 0,
                   int count = 3) {
  const size_t pixels = std::min(rgba.size() / 4, ref.size() / size_t(stride));
  if (pixels == 0 || count <= 0) return 0;
  double sum = 0;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = first; c < first + count; ++c) {
      const double d = double(rgba[i * 4 + c]) - double(ref[i * stride + c]);
      sum += d * d;
    }
  const double mse = sum / double(pixels * size_t(count));
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace vz::test
