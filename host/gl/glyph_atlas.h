// The glyphs the compositor has drawn, rastered once by the font engine and
// kept in one single-channel GL texture (coverage in its red channel), packed
// in shelves. When the texture is full it is emptied and refilled with what
// the next texts ask for (a screen's texts fit many times over).
//
// Thread: the host's main thread, with the compositor's GL context current.
#pragma once
#include <GLES2/gl2.h>

#include <cstdint>
#include <map>
#include <tuple>

#include "host/gl/font_engine.h"

namespace vz::gl {

class GlyphAtlas {
 public:
  struct Entry {
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;  // texture coordinates
    int width = 0, height = 0, left = 0, top = 0;  // pixels, as GlyphBitmap
  };
  GlyphAtlas() = default;
  ~GlyphAtlas();
  GlyphAtlas(const GlyphAtlas&) = delete;
  GlyphAtlas& operator=(const GlyphAtlas&) = delete;

  // The glyph's place, rastered and uploaded when first asked for; null when
  // it cannot be rastered or does not fit even an empty atlas. `emptied` is
  // set when the atlas had to be emptied for it (entries handed out earlier are then stale).
  const Entry* find(FontEngine& engine, uint32_t glyph, float pixelSize, FontWeight weight, bool* emptied);
  GLuint texture() const { return texture_; }
  static constexpr int kSide = 1024;

 private:
  bool create();
  void clear();
  using Key = std::tuple<int, int, uint32_t>;  // weight, size in quarter pixels, glyph
  std::map<Key, Entry> entries_;
  GLuint texture_ = 0;
  int shelfX_ = 0, shelfY_ = 0, shelfH_ = 0;
};

}  // namespace vz::gl
