/*
 * Builds an offscreen render target from three GL names, made once in create() and given storage
 * by resize(), which also serves later size changes. The names outlive a resize, so a texture or
 * framebuffer name handed out earlier stays usable. width_ and height_ change only after the
 * completeness check, and bind() and read() work from them.
 */
#include "host/gl/framebuffer.h"

#include "host/gl/gl_backends.h"
#include "platform/log.h"

namespace vz::gl {

std::unique_ptr<Framebuffer> Framebuffer::create(int width, int height) {
  std::unique_ptr<Framebuffer> fb(new Framebuffer);
  glGenFramebuffers(1, &fb->fbo_);
  glGenTextures(1, &fb->color_);
  glGenRenderbuffers(1, &fb->depth_);
  // On failure the unique_ptr runs the destructor, which deletes the names generated above.
  if (!fb->resize(width, height)) return nullptr;
  return fb;
}

Framebuffer::~Framebuffer() {
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (color_) glDeleteTextures(1, &color_);
  if (depth_) glDeleteRenderbuffers(1, &depth_);
}

bool Framebuffer::resize(int width, int height) {
  // Refused before any GL call, so storage and size stay as they were.
  if (width <= 0 || height <= 0) {
    vz::log("[gl] stage size %dx%d refused", width, height);
    return false;
  }
  GLint oldTexture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTexture);
  glBindTexture(GL_TEXTURE_2D, color_);
  // OpenGL ES 2 guarantees sampling of sizes that are not powers of two, such as 1280x720, only
  // with clamped edges and a filter without mipmaps.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(oldTexture));
  glBindRenderbuffer(GL_RENDERBUFFER, depth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color_, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    vz::log("[gl] framebuffer %dx%d incomplete (0x%x)", width, height, status);
    return false;
  }
  width_ = width;
  height_ = height;
  bind();
  return true;
}

void Framebuffer::bind() const {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, width_, height_);
}

std::vector<uint8_t> Framebuffer::read() const { return readFramebufferTopDown(fbo_, width_, height_); }

}  // namespace vz::gl
