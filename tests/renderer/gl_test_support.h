// Shared by the renderer tests: one headless GL context per test process with
// the renderer's program built, and frames of hand-made planes.
#pragma once
#include <cstdint>
#include <vector>

#include "VuvaZIV/ios/VuvaZIVIosExtension/gltextures.h"
#include "host/gl/gl_context.h"

namespace vz::test {

// The process's context, current, its stage resized to width x height, bound
// and cleared to opaque magenta (a colour no test picture produces).
// Create_Bink_shaders has run once on it. nullptr when no GL is available.
gl::GlContext* stage(int width, int height);

struct Rgba {
  int r, g, b, a;
};

// Pixel (x, y) of top-down RGBA rows of the given width.
Rgba pixelAt(const std::vector<uint8_t>& rgba, int width, int x, int y);

// Planes with their own storage, registered as entry 0 of a texture set.
struct Planes {
  int width = 0, height = 0;
  uint32_t yPitch = 0, cPitch = 0;
  std::vector<uint8_t> y, cr, cb, a;

  // Y and (if withAlpha) A of pitch yPitch, chroma of (width + 1) / 2 samples
  // in rows of cPitch; every sample filled with the given values.
  Planes(int width, int height, uint32_t yPitch, uint32_t cPitch, uint8_t yv, uint8_t crv, uint8_t cbv,
         bool withAlpha = false);

  uint8_t& Y(int x, int row) { return y[row * yPitch + x]; }
  uint8_t& Cr(int x, int row) { return cr[row * cPitch + x]; }
  uint8_t& Cb(int x, int row) { return cb[row * cPitch + x]; }

  // Fills set->bink_buffers (TotalFrames 1, FrameNum 0) to point at these planes.
  void registerIn(BINKTEXTURESET* set);
};

// Creates textures for the planes, uploads them, draws the rect into ctx's
// stage and reads it back top-down; frees the textures afterwards.
std::vector<uint8_t> drawPlanes(gl::GlContext& ctx, Planes& planes, uint32_t flags, float x0, float y0, float x1, float y1);

}  // namespace vz::test
