/*
 * Picks the backend for a new context and holds the pixel read-back that both backends share. The
 * headless context is built directly, while the window context comes from a factory in a module
 * loaded on demand.
 */
#include "host/gl/gl_context.h"

#include <cstring>

#include "host/gl/gl_backends.h"
#include "platform/module.h"

namespace vz::gl {

std::unique_ptr<GlContext> GlContext::create(const ContextOptions& options) {
  if (options.backend == Backend::Window)
    return makeWindowContext(options.width, options.height, options.title);
  return makeHeadlessContext(options.width, options.height);
}

std::unique_ptr<GlContext> GlContext::createHeadless(int width, int height) {
  return makeHeadlessContext(width, height);
}

std::unique_ptr<GlContext> makeWindowContext(int width, int height, const std::string& title) {
  std::shared_ptr<Module> module =
      Module::shared("libvzgl_window.so", "vz_gl_window", reinterpret_cast<const void*>(&makeWindowContext));
  if (!module) return nullptr;
  using Factory = GlContext* (*)(int, int, const char*);
  // The factory hands back a raw pointer, which the unique_ptr owns from here on; a null result
  // stays null.
  return std::unique_ptr<GlContext>(reinterpret_cast<Factory>(module->factory())(width, height, title.c_str()));
}

std::vector<uint8_t> readFramebufferTopDown(GLuint fbo, int width, int height) {
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> bottomUp(row * static_cast<size_t>(height));
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  // Pack alignment is context-wide state, so the previous value is put back after the read.
  GLint packAlignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);  // RGBA rows are always 4-byte aligned
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
  std::vector<uint8_t> topDown(bottomUp.size());
  // GL delivers the bottom row first: with height 3, output row 0 is copied from row 2.
  for (int y = 0; y < height; ++y)
    std::memcpy(topDown.data() + row * y, bottomUp.data() + row * (height - 1 - y), row);
  return topDown;
}

}  // namespace vz::gl
