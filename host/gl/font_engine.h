// The font stack behind the host's text: a font found by fontconfig, shaped
// by HarfBuzz and rastered by FreeType. It lives in the module
// libvzgl_text.so (text/), loaded the first time text is laid out, so a
// process that draws no text never loads those libraries.
//
// Thread: the host's main thread only (the engine keeps its faces and caches).
// Sizes are in pixels; positions are on the baseline, x to the right, y down.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api.h"

namespace vz::gl {

enum class FontWeight { Regular, Bold };

struct ShapedGlyph {
  uint32_t glyph = 0;  // the face's glyph index
  float x = 0, y = 0;  // pen position of the glyph's origin
};

struct ShapedRun {
  std::vector<ShapedGlyph> glyphs;
  float advance = 0;  // the run's width
};

struct FontMetrics {
  float ascent = 0, descent = 0, lineHeight = 0;  // descent positive (below the baseline)
};

// A glyph's coverage: `width` x `height` bytes, 0..255, top row first; its
// top left corner lies at (left, -top) from the pen position.
struct GlyphBitmap {
  int width = 0, height = 0, left = 0, top = 0;
  std::vector<uint8_t> coverage;
};

class VZ_API FontEngine {
 public:
  virtual ~FontEngine() = default;
  // Shapes UTF-8 text (invalid bytes shape as the replacement glyph) on one line.
  virtual ShapedRun shape(std::string_view utf8, float pixelSize, FontWeight weight) = 0;
  virtual FontMetrics metrics(float pixelSize, FontWeight weight) = 0;
  // False when the glyph cannot be rastered (out holds an empty bitmap).
  virtual bool raster(uint32_t glyph, float pixelSize, FontWeight weight, GlyphBitmap& out) = 0;
  // The font file each weight uses (what fontconfig found).
  virtual std::string fontFile(FontWeight weight) const = 0;
};

// The process's engine: made when first asked for; null (logged once) when the
// module or a font cannot be had. Main thread.
VZ_API FontEngine* fontEngine();

}  // namespace vz::gl
