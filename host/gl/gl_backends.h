// Internal to vzgl and its window module: the two backends and the shared read-back.
#pragma once
#include "host/gl/framebuffer.h"
#include "host/gl/gl_context.h"
#include "platform/api.h"

namespace vz::gl {

// What both backends share: the stage is a framebuffer object of the context's size.
class VZ_API StagedContext : public GlContext {
 public:
  void bindStage() override { stage_->bind(); }
  GLuint stageFramebuffer() const override { return stage_->name(); }
  GLuint stageTexture() const override { return stage_->texture(); }
  std::vector<uint8_t> readPixels() override { return stage_->read(); }

 protected:
  // The stage at width x height; false (logged) keeps the old one, bound again.
  bool resizeStage(int width, int height) {
    if (!stage_->resize(width, height)) {
      stage_->bind();
      return false;
    }
    width_ = width;
    height_ = height;
    return true;
  }

  std::unique_ptr<Framebuffer> stage_;
};

std::unique_ptr<GlContext> makeHeadlessContext(int width, int height);
// The SDL2 window context lives in the module libvzgl_window.so (window/),
// loaded the first time a window is asked for, so a headless process never
// loads SDL2 and the X11 and Wayland client libraries it needs.
std::unique_ptr<GlContext> makeWindowContext(int width, int height, const std::string& title);

// Reads framebuffer `fbo` (width x height) as RGBA rows, top row first, and
// leaves `fbo` bound.
VZ_API std::vector<uint8_t> readFramebufferTopDown(GLuint fbo, int width, int height);

}  // namespace vz::gl
