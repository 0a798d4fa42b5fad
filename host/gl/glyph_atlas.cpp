/*
 * Hands out texture coordinates for glyphs, rastering and uploading only on a miss. New glyphs go
 * left to right on the current shelf, then onto a new shelf, and when no height is left everything
 * is emptied. The map and the shelf position describe what the texture holds, so clear() resets
 * them together with it.
 */
#include "host/gl/glyph_atlas.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vz::gl {

GlyphAtlas::~GlyphAtlas() {
  if (texture_) glDeleteTextures(1, &texture_);
}

bool GlyphAtlas::create() {
  glGenTextures(1, &texture_);
  if (!texture_) return false;
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  clear();
  return true;
}

void GlyphAtlas::clear() {
  // Zero coverage everywhere, so that filtering at a glyph's edge reads nothing of its neighbours.
  std::vector<uint8_t> zero(size_t(kSide) * kSide, 0);
  GLint align = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, kSide, kSide, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, zero.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, align);
  entries_.clear();
  shelfX_ = shelfY_ = shelfH_ = 0;
}

const GlyphAtlas::Entry* GlyphAtlas::find(FontEngine& engine, uint32_t glyph, float pixelSize, FontWeight weight,
                                          bool* emptied) {
  if (!texture_ && !create()) return nullptr;
  // Sizes closer than the rounding share an entry: 12.1 * 4 = 48.4 gives 48, as 12.0 does, so
  // whichever is rastered first serves both.
  const Key key{int(weight), int(std::lround(pixelSize * 4)), glyph};
  auto it = entries_.find(key);
  if (it != entries_.end()) return &it->second;
  GlyphBitmap bitmap;
  if (!engine.raster(glyph, pixelSize, weight, bitmap)) return nullptr;
  constexpr int kGap = 1;  // an empty pixel between glyphs, for linear filtering
  const int w = bitmap.width + kGap, h = bitmap.height + kGap;
  // Tested before the shelves change, so an oversized glyph evicts nothing. The gap counts, which
  // makes 1023 the longest side that fits.
  if (w > kSide || h > kSide) return nullptr;
  if (shelfX_ + w > kSide) {
    shelfY_ += shelfH_;
    shelfX_ = 0;
    shelfH_ = 0;
  }
  if (shelfY_ + h > kSide) {
    clear();
    if (emptied) *emptied = true;
  }
  Entry e;
  e.width = bitmap.width;
  e.height = bitmap.height;
  e.left = bitmap.left;
  e.top = bitmap.top;
  // A glyph without pixels uploads nothing but is still recorded, which saves rastering it again.
  if (bitmap.width > 0 && bitmap.height > 0) {
    GLint align = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    // Bitmap rows are tightly packed bytes; at an alignment of 4, a glyph 5 pixels wide would be
    // read at 8 bytes a row and come out skewed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, shelfX_, shelfY_, bitmap.width, bitmap.height, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                    bitmap.coverage.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, align);
  }
  e.u0 = float(shelfX_) / kSide;
  e.v0 = float(shelfY_) / kSide;
  e.u1 = float(shelfX_ + bitmap.width) / kSide;
  e.v1 = float(shelfY_ + bitmap.height) / kSide;
  shelfX_ += w;
  shelfH_ = std::max(shelfH_, h);
  // Map nodes do not move on insertion, so this pointer holds until clear().
  return &entries_.emplace(key, e).first->second;
}

}  // namespace vz::gl
