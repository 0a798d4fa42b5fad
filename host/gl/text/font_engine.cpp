// The module libvzgl_text.so: the font stack behind FontEngine (font_engine.h).
// fontconfig picks the system's sans-serif face (regular and bold), HarfBuzz
// shapes, FreeType rasters. Faces are opened once and kept; the size is set
// on the face when it changes (texts of one screen come in few sizes).
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "host/gl/font_engine.h"
#include "platform/log.h"

namespace vz::gl {
namespace {

// One opened font file as FreeType and HarfBuzz see it. font wraps face and holds a reference of
// its own to it, so a size set on face applies to shaping and rastering alike.
struct Face {
  std::string file;
  FT_Face face = nullptr;
  hb_font_t* font = nullptr;
  // Pixel size now set on face; 0 until sized() first succeeds.
  float size = 0;
};

// The file fontconfig matches for `pattern`, with its face index.
bool findFont(const char* pattern, std::string& file, int& index) {
  FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (!p) return false;
  // fontconfig expects both substitutions before a match: the user's configuration rules, then
  // defaults for what the pattern leaves open.
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, p, &result);
  FcPatternDestroy(p);
  if (!match) return false;
  FcChar8* path = nullptr;
  bool ok = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
  // path points into match, so it is copied before match is destroyed.
  if (ok) file = reinterpret_cast<const char*>(path);
  if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
  FcPatternDestroy(match);
  return ok;
}

class FreeTypeEngine final : public FontEngine {
 public:
  // Also runs after an init() that stopped halfway, hence the null checks. The HarfBuzz font drops
  // its reference before the face is released, and the library goes last because it owns the
  // faces' memory.
  ~FreeTypeEngine() override {
    for (Face& f : faces_) {
      if (f.font) hb_font_destroy(f.font);
      if (f.face) FT_Done_Face(f.face);
    }
    if (library_) FT_Done_FreeType(library_);
  }

  // Opens both faces up front, regular at index 0 and bold at 1, the order the other methods index
  // by. No size is set yet; a missing face of either weight fails the whole engine.
  bool init() {
    if (!FcInit()) {
      vz::log("text: fontconfig cannot start");
      return false;
    }
    if (FT_Init_FreeType(&library_) != 0) {
      vz::log("text: FreeType cannot start");
      return false;
    }
    const char* patterns[2] = {"sans-serif:weight=regular", "sans-serif:weight=bold"};
    for (int i = 0; i < 2; ++i) {
      Face& f = faces_[i];
      int index = 0;
      if (!findFont(patterns[i], f.file, index)) {
        vz::log("text: fontconfig finds no font for %s", patterns[i]);
        return false;
      }
      if (FT_New_Face(library_, f.file.c_str(), index, &f.face) != 0) {
        vz::log("text: FreeType cannot open %s", f.file.c_str());
        return false;
      }
      f.font = hb_ft_font_create_referenced(f.face);
      if (!f.font) return false;
      // Advances as the rastered (hinted) glyphs have them, so glyphs sit on whole pixels.
      hb_ft_font_set_load_flags(f.font, FT_LOAD_DEFAULT);
    }
    return true;
  }

  // Shapes the text as one run. HarfBuzz gives advances and offsets in 1/64 pixel, so an x_advance
  // of 640 moves the pen 10 pixels. Empty text or a refused size gives an empty run.
  ShapedRun shape(std::string_view utf8, float pixelSize, FontWeight weight) override {
    ShapedRun run;
    Face* f = sized(pixelSize, weight);
    if (!f || utf8.empty()) return run;
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, utf8.data(), int(utf8.size()), 0, int(utf8.size()));
    // Script, direction and language are guessed from the text, one set for the whole run.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(f->font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    float x = 0, y = 0;
    run.glyphs.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      // After shaping, codepoint holds a glyph index in this face, the number raster() takes, and
      // no longer a Unicode value. HarfBuzz's y grows upward and the run's downward, hence the
      // minus.
      run.glyphs.push_back({info[i].codepoint, x + pos[i].x_offset / 64.f, y - pos[i].y_offset / 64.f});
      x += pos[i].x_advance / 64.f;
      y -= pos[i].y_advance / 64.f;
    }
    run.advance = x;
    hb_buffer_destroy(buffer);
    return run;
  }

  FontMetrics metrics(float pixelSize, FontWeight weight) override {
    FontMetrics m;
    Face* f = sized(pixelSize, weight);
    if (!f) return m;
    const FT_Size_Metrics& s = f->face->size->metrics;
    m.ascent = s.ascender / 64.f;
    // FreeType's descender is negative below the baseline: -256 becomes a descent of 4 pixels.
    m.descent = -s.descender / 64.f;
    m.lineHeight = s.height / 64.f;
    return m;
  }

  // Renders into the face's single glyph slot, which the next load overwrites, so the pixels are
  // copied out. On failure out stays empty.
  bool raster(uint32_t glyph, float pixelSize, FontWeight weight, GlyphBitmap& out) override {
    out = GlyphBitmap{};
    Face* f = sized(pixelSize, weight);
    if (!f) return false;
    if (FT_Load_Glyph(f->face, glyph, FT_LOAD_DEFAULT) != 0) return false;
    if (FT_Render_Glyph(f->face->glyph, FT_RENDER_MODE_NORMAL) != 0) return false;
    const FT_Bitmap& b = f->face->glyph->bitmap;
    out.width = int(b.width);
    out.height = int(b.rows);
    out.left = f->face->glyph->bitmap_left;
    out.top = f->face->glyph->bitmap_top;
    out.coverage.resize(size_t(out.width) * size_t(out.height));
    for (int row = 0; row < out.height; ++row) {
      // A negative pitch means the bottom row comes first in memory: with 3 rows and pitch -8, the
      // top row starts at byte 16. The copy is packed to width bytes a row, top row first.
      const unsigned char* src = b.pitch >= 0 ? b.buffer + row * b.pitch : b.buffer + (out.height - 1 - row) * -b.pitch;
      std::memcpy(out.coverage.data() + size_t(row) * out.width, src, size_t(out.width));
    }
    return true;
  }

  std::string fontFile(FontWeight weight) const override { return faces_[weight == FontWeight::Bold].file; }

 private:
  // The face for a weight, set to pixelSize. Each method that shapes, measures or rasters goes
  // through here first, since the two weights keep separate sizes and the last caller may have
  // wanted another one.
  Face* sized(float pixelSize, FontWeight weight) {
    // Written as a negation so that NaN is refused too.
    if (!(pixelSize > 0) || pixelSize > 1024) return nullptr;
    Face& f = faces_[weight == FontWeight::Bold];
    if (f.size != pixelSize) {
      // At 72 dpi a point is a pixel, and FreeType counts in 1/64: 13.25 pixels is passed as 848.
      if (FT_Set_Char_Size(f.face, 0, FT_F26Dot6(std::lround(pixelSize * 64)), 72, 72) != 0) return nullptr;
      // HarfBuzz caches the face's scale and must be told when it changes.
      hb_ft_font_changed(f.font);
      f.size = pixelSize;
    }
    return &f;
  }

  FT_Library library_ = nullptr;
  Face faces_[2];
};

}  // namespace
}  // namespace vz::gl

// The module's factory: the engine, or null (logged) when no font can be had.
extern "C" VZ_API vz::gl::FontEngine* vz_gl_text() {
  auto engine = std::make_unique<vz::gl::FreeTypeEngine>();
  // Returning here destroys the engine, which frees whatever init() had opened.
  if (!engine->init()) return nullptr;
  return engine.release();
}
