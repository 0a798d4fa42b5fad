#include "host/gl/gl_context.h"

#include <cstring>

#include "host/gl/gl_backends.h"

namespace vz::gl {

std::unique_ptr<GlContext> GlContext::create(const ContextOptions& options) {
  if (options.backend == Backend::Window)
    return makeWindowContext(options.width, options.height, options.title);
  return makeHeadlessContext(options.width, options.height);
}

std::unique_ptr<GlContext> GlContext::createHeadless(int width, int height) {
  return makeHeadlessContext(width, height);
}

std::vector<uint8_t> readFramebufferTopDown(GLuint fbo, int width, int height) {
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> bottomUp(row * static_cast<size_t>(height));
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  GLint packAlignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);  // RGBA rows are always 4-byte aligned
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
  std::vector<uint8_t> topDown(bottomUp.size());
  for (int y = 0; y < height; ++y)
    std::memcpy(topDown.data() + row * y, bottomUp.data() + row * (height - 1 - y), row);
  return topDown;
}

}  // namespace vz::gl
