// The host's OpenGL ES 2 context and the stage's framebuffer.
//
// Thread: a context is created, made current, used and destroyed on one thread
// (the host's main thread). Creation makes the context current and binds the
// stage framebuffer with the viewport set to its size.
#pragma once
#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/api.h"

namespace vz::gl {

enum class Backend {
  Headless,  // EGL surfaceless platform, the stage is an FBO (RGBA8 + depth)
  Window,    // an SDL2 window with a GLES 2 context, the stage is its framebuffer
};

struct VZ_API ContextOptions {
  Backend backend = Backend::Headless;
  int width = 1280;
  int height = 720;
  std::string title = "VuvaZIV";
};

class VZ_API GlContext {
 public:
  // The context, current and with its stage bound; nullptr plus one log line
  // when it cannot be made (no EGL device, no display for a window, ...).
  static std::unique_ptr<GlContext> create(const ContextOptions& options);
  static std::unique_ptr<GlContext> createHeadless(int width, int height);

  virtual ~GlContext() = default;
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  virtual Backend backend() const = 0;
  int width() const { return width_; }
  int height() const { return height_; }

  // Makes the context current on the calling thread. False (logged) on failure.
  virtual bool makeCurrent() = 0;
  // Binds the stage's framebuffer and sets the viewport to the whole stage.
  virtual void bindStage() = 0;
  // The GL name of the stage's framebuffer (0 for a window's own).
  virtual GLuint stageFramebuffer() const = 0;
  // New stage size (positive); the stage is rebound and its contents undefined.
  virtual bool resize(int width, int height) = 0;
  // The stage's pixels as RGBA rows, top row first (width * height * 4 bytes).
  virtual std::vector<uint8_t> readPixels() = 0;
  // Shows the frame (a window's buffer swap; nothing headless).
  virtual void present() = 0;
  // Handles pending window events; true once the user asked to close.
  virtual bool quitRequested() = 0;

 protected:
  GlContext() = default;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace vz::gl
