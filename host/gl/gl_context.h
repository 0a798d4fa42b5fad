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
  Window,    // an SDL2 window with a GLES 2 context; the stage is an FBO too,
             // which present() (or a picture composed from it) shows in the window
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
  // The GL names of the stage's framebuffer and of its colour texture.
  virtual GLuint stageFramebuffer() const = 0;
  virtual GLuint stageTexture() const = 0;
  // New stage size (positive); the stage is rebound and its contents undefined.
  virtual bool resize(int width, int height) = 0;
  // The stage's pixels as RGBA rows, top row first (width * height * 4 bytes).
  virtual std::vector<uint8_t> readPixels() = 0;
  // Shows the stage (in a window: drawn into the window, then the buffers
  // swapped; headless: nothing). Leaves the stage bound.
  void present() { presentTexture(stageTexture()); }
  // Shows the colour texture `texture` (the stage's size) in place of the stage.
  virtual void presentTexture(GLuint texture) = 0;
  // Handles pending window events; true once the user asked to close.
  virtual bool quitRequested() = 0;

  // What the player did in the window since the last call (events are
  // gathered by quitRequested()): a click or touch ended at (x, y) in window
  // points, Enter, Escape, a gamepad's Back or Start (the menu button), its
  // A (as Enter) and B (as Escape). Headless: never anything.
  struct Input {
    enum class Kind { Touch, Enter, Escape, Menu } kind;
    double x = 0, y = 0;
  };
  virtual std::vector<Input> takeInput() { return {}; }

 protected:
  GlContext() = default;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace vz::gl
