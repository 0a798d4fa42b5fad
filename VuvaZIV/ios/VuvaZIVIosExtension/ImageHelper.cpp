/*
 * Finds bundle pictures, decodes JPEG data and merges a colour picture with its mask into
 * premultiplied RGBA. Control runs from name to path, from path to bytes, and from bytes to a
 * tightly packed DecodedImage. The merge then takes over the colour picture's buffer. Each stage
 * checks its input before it allocates or writes and answers an empty result on failure, so a
 * caller must test each result before passing it on.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/ImageHelper.h"

#include <turbojpeg.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <new>

#include "platform/bundle/bundle.h"
#include "platform/log.h"

namespace {

// Pictures larger than this (per side) are refused rather than allocated.
constexpr int kMaxSide = 16384;

struct TjFree {
  void operator()(void* h) const { tjDestroy(static_cast<tjhandle>(h)); }
};

std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The size comes from seeking to the end; a failed tellg gives -1, which must be caught before
  // the cast to size_t turns it into a huge allocation. An empty file passes as an empty vector
  // and is turned away later by decodeJPEG.
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::filesystem::path> ImageHelper::pathForNamedImage(const std::string& name) {
  std::string stem = name, ext = "jpg";
  // Only a dot in the last path component, and not at the very start, separates an extension.
  // "foo_RGB.jpg" splits into "foo_RGB" and "jpg", while "a.b/foo" stays whole and gets "jpg".
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.find('/', dot) == std::string::npos) {
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
  const vz::Bundle& bundle = vz::Bundle::main();
  // The suffix goes between stem and extension, and the plain name wins when several variants
  // exist.
  for (const char* variant : {"", "@2x", "@3x"}) {
    if (auto path = bundle.pathForResource(stem + variant, ext)) return path;
  }
  return std::nullopt;
}

std::optional<DecodedImage> ImageHelper::decodeJPEGFile(const std::filesystem::path& path, bool grey) {
  auto bytes = readFile(path);
  if (!bytes) {
    vz::log("[image] cannot read %s", path.c_str());
    return std::nullopt;
  }
  return decodeJPEG(bytes->data(), bytes->size(), grey, path.filename().string());
}

std::optional<DecodedImage> ImageHelper::decodeJPEG(const uint8_t* bytes, size_t size, bool grey,
                                                    const std::string& what) {
  std::unique_ptr<void, TjFree> tj(tjInitDecompress());
  if (!tj) {
    vz::log("[image] no JPEG decoder (%s)", tjGetErrorStr2(nullptr));
    return std::nullopt;
  }
  int w = 0, h = 0, subsampling = 0, colourspace = 0;
  // The size tests come first so that the short circuit keeps empty input, and sizes that a 32-bit
  // unsigned long would cut, away from the decoder.
  if (size == 0 || size > 0xffffffffu ||
      tjDecompressHeader3(tj.get(), bytes, static_cast<unsigned long>(size), &w, &h, &subsampling, &colourspace) != 0) {
    vz::log("[image] %s is not a readable JPEG (%s)", what.c_str(), tjGetErrorStr2(tj.get()));
    return std::nullopt;
  }
  // Must precede the allocation: with both sides at the limit, 16384 * 16384 * 4 is 1 GiB, so the
  // product below cannot overflow a 32-bit size_t.
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
    vz::log("[image] %s is %dx%d; refused", what.c_str(), w, h);
    return std::nullopt;
  }
  DecodedImage out;
  out.width = w;
  out.height = h;
  out.channels = grey ? 1 : 4;
  try {
    // These bytes hold no defined values until the decode below succeeds, so the error paths must
    // not return out.
    out.pixels.resize(size_t(w) * size_t(h) * size_t(out.channels));
  } catch (const std::bad_alloc&) {
    vz::log("[image] no memory for %s (%dx%d)", what.c_str(), w, h);
    return std::nullopt;
  }
  // A warning (a truncated file, a damaged block) stops the decode: the
  // picture would otherwise come out partly grey.
  if (tjDecompress2(tj.get(), bytes, static_cast<unsigned long>(size), out.pixels.data(), w, 0, h,
                    grey ? TJPF_GRAY : TJPF_RGBX, TJFLAG_STOPONWARNING | TJFLAG_ACCURATEDCT) != 0) {
    vz::log("[image] %s cannot be decoded (%s)", what.c_str(), tjGetErrorStr2(tj.get()));
    return std::nullopt;
  }
  return out;
}

// Colour is moved from only after both checks pass, so a refused pair leaves the caller's colour
// picture untouched.
PixelBytes ImageHelper::convertUIImageToBitmapRGBA8(DecodedImage&& colour, const DecodedImage* mask) {
  if (colour.channels != 4 || colour.pixels.size() != size_t(colour.width) * size_t(colour.height) * 4) {
    vz::log("Bitmap RGB context not created");
    return {};
  }
  if (!mask || mask->channels != 1 || mask->width != colour.width || mask->height != colour.height ||
      mask->pixels.size() != size_t(colour.width) * size_t(colour.height)) {
    if (mask)
      vz::log("[image] the alpha image is %dx%d, the colour image %dx%d; no pixels", mask->width, mask->height,
              colour.width, colour.height);
    else
      vz::log("[image] no alpha image; no pixels");
    return {};
  }
  PixelBytes rgba = std::move(colour.pixels);
  uint8_t* p = rgba.data();
  const uint8_t* s = mask->pixels.data();
  const size_t n = mask->pixels.size();
  // Every channel times the coverage a = 255 - S, over 255 and rounded; the
  // fourth byte is 255 from the decode, so it becomes a. Two channels a
  // multiply, in 16-bit lanes of one word (the compiler vectorises the loop).
  for (size_t i = 0; i < n; ++i) {
    // memcpy reads and writes the pixel as one word without breaking alignment or aliasing rules.
    uint32_t w;
    std::memcpy(&w, p + i * 4, 4);
    const uint32_t a = 255u - s[i];
    // Adding 128 to each lane prepares the rounding. The largest lane value is 255 * 255 + 128 =
    // 65153, below 65536, so no carry spills into the neighbouring channel.
    uint32_t rb = (w & 0x00ff00ffu) * a + 0x00800080u;
    // Adding x >> 8 before the final shift divides by 255 without a division. For channel 200 and
    // S = 155, a is 100: 20000 + 128 = 20128, plus 78 is 20206, and shifting gives 78, the rounded
    // value of 20000 / 255.
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    // The other two channels are shifted down to get the same headroom. Their results are masked
    // in the high byte of each lane, already where they belong, so no second shift is needed.
    uint32_t ga = ((w >> 8) & 0x00ff00ffu) * a + 0x00800080u;
    ga = (ga + ((ga >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
    w = rb | ga;
    std::memcpy(p + i * 4, &w, 4);
  }
  return rgba;
}
