/*
 * Encodes RGBA rows through libpng into a file, one row at a time, packed to RGB unless alpha is
 * kept. The arguments are checked before the file is opened, so a refused call does not truncate
 * an existing one. libpng reports errors by longjmp, so the file handle and row buffer are set up
 * before the setjmp.
 */
#include "host/gl/png_write.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/log.h"

namespace vz::gl {

bool writePng(const std::string& path, const uint8_t* rgba, int width, int height, bool keepAlpha,
              int stride) {
  if (!rgba || width <= 0 || height <= 0) {
    vz::log("[png] nothing to write to %s (%dx%d)", path.c_str(), width, height);
    return false;
  }
  const size_t srcStride = stride > 0 ? static_cast<size_t>(stride) : static_cast<size_t>(width) * 4;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) {
    vz::log("[png] cannot open %s for writing", path.c_str());
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    // png itself may be null here; libpng accepts that and frees nothing.
    png_destroy_write_struct(&png, nullptr);
    vz::log("[png] out of memory for %s", path.c_str());
    return false;
  }
  const int channels = keepAlpha ? 4 : 3;
  std::vector<uint8_t> row(static_cast<size_t>(width) * channels);
  // An error in the libpng calls below lands here, and the plain return lets the destructors close
  // the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    vz::log("[png] writing %s failed", path.c_str());
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, width, height, 8, keepAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = rgba + srcStride * y;
    if (keepAlpha) {
      png_write_row(png, const_cast<png_bytep>(src));
      continue;
    }
    // Skips the alpha byte: pixel x = 2 goes from source bytes 8-10 to row bytes 6-8.
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = src[x * 4 + c];
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // stdio may still hold the last bytes, so a full disk can show up only at this flush.
  if (std::fflush(file.get()) != 0) {
    vz::log("[png] writing %s failed", path.c_str());
    return false;
  }
  return true;
}

}  // namespace vz::gl
