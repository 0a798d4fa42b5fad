// Internal to vzgl: the two backends and the shared read-back.
#pragma once
#include "host/gl/gl_context.h"

namespace vz::gl {

std::unique_ptr<GlContext> makeHeadlessContext(int width, int height);
std::unique_ptr<GlContext> makeWindowContext(int width, int height, const std::string& title);

// Reads framebuffer `fbo` (width x height) as RGBA rows, top row first, and
// leaves `fbo` bound.
std::vector<uint8_t> readFramebufferTopDown(GLuint fbo, int width, int height);

}  // namespace vz::gl
