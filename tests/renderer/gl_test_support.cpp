/*
 * Draws hand-made planes through the Bink texture functions on one headless context and hands back
 * the pixels. A test calls stage first, because the texture calls act on the context it makes
 * current; drawPlanes then registers the planes, creates, fills and draws the textures, reads the
 * stage and frees them. The texture set holds raw pointers into the vectors of a Planes, so that
 * object must stay alive and unresized until the last upload.
 */
#include "tests/renderer/gl_test_support.h"

#include <memory>

namespace vz::test {

gl::GlContext* stage(int width, int height) {
  // Runs once per process. A failed context or shader build is stored as null, so later calls
  // return nullptr without another try.
  static std::unique_ptr<gl::GlContext> ctx = [] {
    auto c = gl::GlContext::createHeadless(16, 16);
    if (c && !Create_Bink_shaders()) c.reset();
    return c;
  }();
  if (!ctx) return nullptr;
  ctx->makeCurrent();
  if (ctx->width() != width || ctx->height() != height) ctx->resize(width, height);
  ctx->bindStage();
  glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  return ctx.get();
}

Rgba pixelAt(const std::vector<uint8_t>& rgba, int width, int x, int y) {
  const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

Planes::Planes(int w, int h, uint32_t yp, uint32_t cp, uint8_t yv, uint8_t crv, uint8_t cbv, bool withAlpha)
    : width(w), height(h), yPitch(yp), cPitch(cp) {
  // Rounds up: 5 luma rows need 3 chroma rows.
  const size_t cRows = static_cast<size_t>(h + 1) / 2;
  y.assign(yp * static_cast<size_t>(h), yv);
  cr.assign(cp * cRows, crv);
  cb.assign(cp * cRows, cbv);
  if (withAlpha) a.assign(yp * static_cast<size_t>(h), 255);
}

void Planes::registerIn(BINKTEXTURESET* set) {
  BINKFRAMEBUFFERS& fb = set->bink_buffers;
  fb.TotalFrames = 1;
  fb.YABufferWidth = yPitch;
  fb.YABufferHeight = static_cast<uint32_t>(height);
  fb.cRcBBufferWidth = cPitch;
  fb.cRcBBufferHeight = static_cast<uint32_t>(height + 1) / 2;
  fb.FrameNum = 0;
  BINKFRAMEPLANESET& f = fb.Frames[0];
  f.YPlane = {y.data(), 1, yPitch};
  f.cRPlane = {cr.data(), 1, cPitch};
  f.cBPlane = {cb.data(), 1, cPitch};
  f.APlane = a.empty() ? BINKPLANE{nullptr, 0, 0} : BINKPLANE{a.data(), 1, yPitch};
}

std::vector<uint8_t> drawPlanes(gl::GlContext& ctx, Planes& planes, uint32_t flags, float x0, float y0, float x1, float y1) {
  BINKTEXTURESET set{};
  planes.registerIn(&set);
  Create_Bink_textures(&set, planes.width, planes.height, flags);
  Start_Bink_texture_update(&set);
  Finish_Bink_texture_update(&set);
  Draw_Bink_textures(&set, x0, y0, x1, y1);
  std::vector<uint8_t> top = ctx.readPixels();
  Free_Bink_textures(&set);
  return top;
}

}  // namespace vz::test
