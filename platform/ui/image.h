// Images (UIImage): RGBA pixels with a size in points (scale 1). Immutable
// once made; share them freely (any thread).
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/ui/geometry.h"

namespace vz::ui {

class VZ_API Image {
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

}  // namespace vz::ui
