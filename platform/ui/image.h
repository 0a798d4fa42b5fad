// Images (UIImage): RGBA pixels with a size in points (scale 1). Immutable
// once made; share them freely (any thread).
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace vz::ui {

class Image {
 public:
  // width × height pixels, 4 bytes each (R, G, B, A; not premultiplied), rows top first.
  Image(int width, int height, std::vector<std::uint8_t> rgba);

  // Loads a PNG file (any PNG colour type is expanded to RGBA 8-bit).
  // nullptr when the file is missing or not a readable PNG (a line is logged
  // for an unreadable file, none for a missing one).
  static std::shared_ptr<const Image> fromPNGFile(const std::filesystem::path& path);
  // imageNamed: "loading.png" (or "loading", meaning .png) from the main bundle's root.
  static std::shared_ptr<const Image> named(const std::string& name);

  Size size() const { return {static_cast<double>(width_), static_cast<double>(height_)}; }
  int pixelWidth() const { return width_; }
  int pixelHeight() const { return height_; }
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }

 private:
  int width_, height_;
  std::vector<std::uint8_t> rgba_;
};

// A video picture as decoders hand it over: planar Y'CbCr 4:2:0, 8 bits a
// sample, rows top first, no padding; chroma planes of (width + 1) / 2 x
// (height + 1) / 2. Immutable once made; share it freely (any thread).
struct PlanarPicture {
  int width = 0, height = 0;
  bool fullRange = false;  // samples 0..255 (JPEG range) instead of 16..235
  bool bt709 = false;      // the BT.709 matrix instead of BT.601's
  std::vector<std::uint8_t> y, cb, cr;
  int chromaWidth() const { return (width + 1) / 2; }
  int chromaHeight() const { return (height + 1) / 2; }
};

}  // namespace vz::ui
