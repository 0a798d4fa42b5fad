/*
 * Decodes PNG files to RGBA pixels with libpng's simplified API and finds named images in the main
 * bundle. named turns a name into a path for fromPNGFile. The Image is made only after a complete
 * decode, so callers get a full image or null.
 */
#include "platform/ui/image.h"

#include <png.h>

#include <cstring>
#include <system_error>

#include "platform/bundle/bundle.h"
#include "platform/log.h"

namespace vz::ui {

Image::Image(int width, int height, std::vector<std::uint8_t> rgba)
    : width_(width > 0 ? width : 0), height_(height > 0 ? height : 0), rgba_(std::move(rgba)) {
  // Forces the buffer to width × height × 4 bytes: short input is padded with zeros and long input
  // is cut.
  rgba_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
}

std::shared_ptr<const Image> Image::fromPNGFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    vz::log("[image] cannot read %s: %s", path.c_str(), image.message);
    png_image_free(&image);
    return nullptr;
  }
  // Set before PNG_IMAGE_SIZE, which computes the buffer size from this format.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    vz::log("[image] cannot decode %s: %s", path.c_str(), image.message);
    png_image_free(&image);
    return nullptr;
  }
  int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  png_image_free(&image);
  return std::make_shared<Image>(w, h, std::move(pixels));
}

std::shared_ptr<const Image> Image::named(const std::string& name) {
  std::string stem = name, ext = "png";
  // Only a dot past the first character and after the last slash starts an extension: "a.b/c"
  // stays whole, with "png".
  if (std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.find('/', dot) == std::string::npos) {
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
  auto path = Bundle::main().pathForResource(stem, ext);
  if (!path) return nullptr;
  return fromPNGFile(*path);
}

}  // namespace vz::ui
