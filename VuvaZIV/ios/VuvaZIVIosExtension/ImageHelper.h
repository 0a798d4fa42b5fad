// ImageHelper: the picture pairs of the bundle (a colour JPEG and a greyscale
// alpha JPEG) decoded with libjpeg-turbo and joined into one premultiplied
// RGBA buffer: 8 bits a channel in the order R, G, B, A, rows top down,
// 4 * width bytes a row, no padding.
//
// The alpha image is a mask: a sample S leaves the colour with the coverage
// 1 - S / 255, so black is opaque and white is transparent.
//
// Thread: every operation may run on any thread (the joining runs on the
// global concurrent queue); nothing is shared. Failures are logged and answer
// an empty result; nothing throws.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// An allocator that leaves new elements uninitialised: picture memory that
// the decoder writes whole need not be zeroed first (10 MB for a 1080p pair).
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};
using PixelBytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// A decoded JPEG: `channels` 4 (R, G, B, then 255) or 1 (grey), rows top down, no padding.
struct DecodedImage {
  int width = 0;
  int height = 0;
  int channels = 0;
  PixelBytes pixels;
};

class ImageHelper {
 public:
  // A named image of the main bundle as the platform finds it: "foo_RGB.jpg"
  // (or "foo_RGB", meaning .jpg), else its "@2x" / "@3x" variant. nullopt when
  // there is none.
  static std::optional<std::filesystem::path> pathForNamedImage(const std::string& name);

  // Decodes a whole JPEG file, as RGBX (grey false) or greyscale. nullopt,
  // logged, for a missing, truncated or corrupt file: a picture is never
  // handed on half decoded.
  static std::optional<DecodedImage> decodeJPEGFile(const std::filesystem::path& path, bool grey);
  static std::optional<DecodedImage> decodeJPEG(const uint8_t* bytes, size_t size, bool grey, const std::string& what);

  // Joins colour (RGBX) and its mask (grey, the same size) into the
  // premultiplied RGBA layout above, reusing colour's memory. Empty, logged,
  // when the mask is missing, not grey or of another size.
  static PixelBytes convertUIImageToBitmapRGBA8(DecodedImage&& colour, const DecodedImage* mask);

};
