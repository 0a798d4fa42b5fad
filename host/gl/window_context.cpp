// OpenGL ES 2 in an SDL2 window; the stage is the window's own framebuffer.
#include <SDL.h>

#include "host/gl/gl_backends.h"
#include "platform/log.h"

namespace vz::gl {
namespace {

// Draws straight into the window: the stage is framebuffer 0, so present() is just a buffer swap.
// width_ and height_ hold the drawable's size in pixels, used for the viewport and for reading
// back. init() must succeed before the other methods are called, since they use window_ and
// context_ unchecked.
class WindowContext final : public GlContext {
 public:
  // Undoes init() in reverse: the context needs its window, and the window needs the video
  // subsystem. The checks let it run after an init() that failed partway.
  ~WindowContext() override {
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  bool init(int width, int height, const std::string& title) {
    if (width <= 0 || height <= 0) {
      vz::log("GL: window size %dx%d refused", width, height);
      return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      vz::log("GL: no display for a window (%s)", SDL_GetError());
      return false;
    }
    // Set right after the start succeeds, so each later failure still gives the subsystem back;
    // SDL counts starts and quits.
    videoStarted_ = true;
    // Without a display SDL falls back to drivers that show nothing; take them
    // only when asked for by name (SDL_VIDEODRIVER).
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool invisible = driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
    if (invisible && !SDL_getenv("SDL_VIDEODRIVER")) {
      vz::log("GL: no display for a window (SDL found only its %s driver)", driver);
      return false;
    }
    // SDL reads these attributes when it creates the window and the context, so they come before
    // both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!window_) {
      vz::log("GL: SDL_CreateWindow %dx%d failed (%s)", width, height, SDL_GetError());
      return false;
    }
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
      vz::log("GL: no OpenGL ES 2 context for the window (%s)", SDL_GetError());
      return false;
    }
    if (!makeCurrent()) return false;
    SDL_GL_SetSwapInterval(0);  // the host paces frames itself
    // The framebuffer's size in pixels, as resize() takes it (larger than the
    // window's size on a high-density display).
    SDL_GL_GetDrawableSize(window_, &width_, &height_);
    // An unusable drawable size falls back to the size asked for, so that the viewport is not
    // empty.
    if (width_ <= 0 || height_ <= 0) {
      width_ = width;
      height_ = height;
    }
    bindStage();
    return true;
  }

  Backend backend() const override { return Backend::Window; }

  bool makeCurrent() override {
    if (SDL_GL_MakeCurrent(window_, context_) != 0) {
      vz::log("GL: SDL_GL_MakeCurrent failed (%s)", SDL_GetError());
      return false;
    }
    return true;
  }

  // Needed again after drawing into another framebuffer, as both the binding and the viewport are
  // GL state that such drawing changes.
  void bindStage() override {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width_, height_);
  }

  GLuint stageFramebuffer() const override { return 0; }

  bool resize(int width, int height) override {
    if (width <= 0 || height <= 0) {
      vz::log("GL: stage size %dx%d refused", width, height);
      return false;
    }
    // The window takes its size in window units, while the viewport needs pixels, so the drawable
    // is asked again before the stage is bound.
    SDL_SetWindowSize(window_, width, height);
    SDL_GL_GetDrawableSize(window_, &width_, &height_);
    bindStage();
    return true;
  }

  std::vector<uint8_t> readPixels() override { return readFramebufferTopDown(0, width_, height_); }

  // The back buffer's contents are undefined after a swap, so readPixels() has to come before this
  // for the frame just drawn.
  void present() override { SDL_GL_SwapWindow(window_); }

  // Empties SDL's event queue, which also keeps the window responsive, so it should be called
  // regularly. Events other than the two ways to close are dropped.
  bool quitRequested() override {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT ||
          (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
        quit_ = true;
    }
    return quit_;
  }

 private:
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  bool videoStarted_ = false;
  // Once set it stays set, so later calls to quitRequested() still answer true after the event is
  // gone.
  bool quit_ = false;
};

}  // namespace

std::unique_ptr<GlContext> makeWindowContext(int width, int height, const std::string& title) {
  auto ctx = std::make_unique<WindowContext>();
  // On failure ctx is destroyed here, which releases whatever init() had created.
  if (!ctx->init(width, height, title)) return nullptr;
  return ctx;
}

}  // namespace vz::gl
