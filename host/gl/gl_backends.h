// Internal to vzgl and its window module: the two backends and the shared read-back.
#pragma once
#include "host/gl/gl_context.h"
#include "platform/api.h"

namespace vz::gl {

std::unique_ptr<GlContext> makeHeadlessContext(int width, int height);
// The SDL2 window context lives in the module libvzgl_window.so (window/),
// loaded the first time a window is asked for, so a headless process never
// loads SDL2 and the X11 and Wayland client libraries it needs.
std::unique_ptr<GlContext> makeWindowContext(int width, int height, const std::string& title);

// Reads framebuffer `fbo` (width x height) as RGBA rows, top row first, and
// leaves `fbo` bound.
VZ_API std::vector<uint8_t> readFramebufferTopDown(GLuint fbo, int width, int height);

}  // namespace vz::gl
