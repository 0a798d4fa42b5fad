// libFuzzer target: arbitrary bytes as one of the bundle's picture pairs, a
// colour JPEG and its greyscale alpha JPEG, decoded and joined as the image
// views and the bitmap calls do it. The first two bytes give the colour
// image's share of the rest, so both decodes and the join see fuzzed bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "VuvaZIV/ios/VuvaZIVIosExtension/ImageHelper.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vz::setLogToStderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t split = (size_t(data[0]) << 8 | data[1]) % (size - 1);
  const uint8_t* colourBytes = data + 2;
  const uint8_t* maskBytes = colourBytes + split;
  const size_t maskSize = size - 2 - split;
  auto colour = ImageHelper::decodeJPEG(colourBytes, split, false, "colour");
  auto mask = ImageHelper::decodeJPEG(maskBytes, maskSize, true, "mask");
  if (!colour) return 0;
  const size_t pixels = size_t(colour->width) * size_t(colour->height);
  const bool joinable = mask && mask->width == colour->width && mask->height == colour->height;
  PixelBytes rgba = ImageHelper::convertUIImageToBitmapRGBA8(std::move(*colour), mask ? &*mask : nullptr);
  if (joinable != !rgba.empty() || (joinable && rgba.size() != pixels * 4)) {
    std::fprintf(stderr, "jpeg_pair_fuzzer: the join gave %zu bytes for %zu pixels\n", rgba.size(), pixels);
    std::abort();
  }
  return 0;
}
