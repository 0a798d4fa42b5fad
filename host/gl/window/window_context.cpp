// OpenGL ES 2 in an SDL2 window, the module libvzgl_window.so. The stage is an FBO of the window's drawable
// size, so the host can compose views over it before it is shown; showing a
// picture draws its texture over the whole window and swaps the buffers.
#include <SDL.h>

#include <map>
#include <utility>
#include <vector>

#include "host/gl/framebuffer.h"
#include "host/gl/gl_backends.h"
#include "host/gl/program.h"
#include "platform/log.h"

namespace vz::gl {
namespace {

class WindowContext final : public StagedContext {
 public:
  ~WindowContext() override {
    if (context_ && makeCurrent()) {
      stage_.reset();
      if (program_) glDeleteProgram(program_);
      if (quad_) glDeleteBuffers(1, &quad_);
    }
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    for (auto& [id, pad] : pads_) SDL_GameControllerClose(pad);
    if (padsStarted_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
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
    videoStarted_ = true;
    // Without a display SDL falls back to drivers that show nothing; take them
    // only when asked for by name (SDL_VIDEODRIVER).
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool invisible = driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
    if (invisible && !SDL_getenv("SDL_VIDEODRIVER")) {
      vz::log("GL: no display for a window (SDL found only its %s driver)", driver);
      return false;
    }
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
    if (width_ <= 0 || height_ <= 0) {
      width_ = width;
      height_ = height;
    }
    stage_ = Framebuffer::create(width_, height_);
    // Gamepads come and go while the game runs (SDL_CONTROLLERDEVICEADDED for
    // those already there too); without the subsystem the window still works.
    padsStarted_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    if (!padsStarted_) vz::log("GL: no gamepads (%s)", SDL_GetError());
    return stage_ != nullptr;
  }

  std::vector<Input> takeInput() override { return std::exchange(input_, {}); }

  Backend backend() const override { return Backend::Window; }

  bool makeCurrent() override {
    if (SDL_GL_MakeCurrent(window_, context_) != 0) {
      vz::log("GL: SDL_GL_MakeCurrent failed (%s)", SDL_GetError());
      return false;
    }
    return true;
  }


  bool resize(int width, int height) override {
    if (width <= 0 || height <= 0) {
      vz::log("GL: stage size %dx%d refused", width, height);
      return false;
    }
    SDL_SetWindowSize(window_, width, height);
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    if (w <= 0 || h <= 0) w = width, h = height;
    return resizeStage(w, h);
  }


  void presentTexture(GLuint texture) override {
    if (!program_ && !buildProgram()) return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    glViewport(0, 0, w > 0 ? w : width_, h > 0 ? h : height_);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(program_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The picture is the drawable's size: one texel a pixel, so the nearest
    // sample is the filtered one at a fraction of a software rasterizer's cost.
    const bool oneToOne = (w <= 0 || w == width_) && (h <= 0 || h == height_);
    if (oneToOne) setFilter(GL_NEAREST);
    glUniform1i(glGetUniformLocation(program_, "picture"), 0);
    glBindBuffer(GL_ARRAY_BUFFER, quad_);
    GLint at = glGetAttribLocation(program_, "corner");
    glEnableVertexAttribArray(at);
    glVertexAttribPointer(at, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (oneToOne) setFilter(GL_LINEAR);  // as the compositor samples it
    glDisableVertexAttribArray(at);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    SDL_GL_SwapWindow(window_);
    bindStage();
  }

  static void setFilter(GLint filter) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  }

  bool quitRequested() override {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      switch (event.type) {
        case SDL_QUIT: quit_ = true; break;
        case SDL_WINDOWEVENT:
          if (event.window.event == SDL_WINDOWEVENT_CLOSE) quit_ = true;
          break;
        case SDL_MOUSEBUTTONUP:
          // A touch also comes as a mouse event; the finger's own is the one taken.
          if (event.button.button == SDL_BUTTON_LEFT && event.button.which != SDL_TOUCH_MOUSEID)
            input_.push_back({Input::Kind::Touch, double(event.button.x), double(event.button.y)});
          break;
        case SDL_FINGERUP: {
          int w = 0, h = 0;
          SDL_GetWindowSize(window_, &w, &h);
          input_.push_back({Input::Kind::Touch, double(event.tfinger.x) * w, double(event.tfinger.y) * h});
          break;
        }
        case SDL_KEYDOWN:
          if (event.key.repeat) break;
          if (event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER)
            input_.push_back({Input::Kind::Enter});
          else if (event.key.keysym.sym == SDLK_ESCAPE)
            input_.push_back({Input::Kind::Escape});
          break;
        case SDL_CONTROLLERDEVICEADDED:
          if (SDL_GameController* pad = SDL_GameControllerOpen(event.cdevice.which)) {
            SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
            if (pads_.count(id)) SDL_GameControllerClose(pad);
            else pads_[id] = pad;
          }
          break;
        case SDL_CONTROLLERDEVICEREMOVED:
          if (auto it = pads_.find(event.cdevice.which); it != pads_.end()) {
            SDL_GameControllerClose(it->second);
            pads_.erase(it);
          }
          break;
        case SDL_CONTROLLERBUTTONDOWN:
          switch (event.cbutton.button) {
            case SDL_CONTROLLER_BUTTON_BACK:
            case SDL_CONTROLLER_BUTTON_START: input_.push_back({Input::Kind::Menu}); break;
            case SDL_CONTROLLER_BUTTON_A: input_.push_back({Input::Kind::Enter}); break;
            case SDL_CONTROLLER_BUTTON_B: input_.push_back({Input::Kind::Escape}); break;
            default: break;
          }
          break;
        default: break;
      }
    }
    return quit_;
  }

 private:
  // The program and quad that draw a picture over the whole window.
  bool buildProgram() {
    static const char* vs =
        "attribute vec2 corner; varying vec2 uv;\n"
        "void main() { uv = corner; gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0); }\n";
    static const char* fs =
        "precision mediump float; varying vec2 uv; uniform sampler2D picture;\n"
        "void main() { gl_FragColor = texture2D(picture, uv); }\n";
    program_ = linkProgram(vs, fs, {}, "GL: the window's picture");
    if (!program_) return false;
    static const GLfloat corners[] = {0, 0, 1, 0, 0, 1, 1, 1};
    glGenBuffers(1, &quad_);
    glBindBuffer(GL_ARRAY_BUFFER, quad_);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
  }

  GLuint program_ = 0, quad_ = 0;
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  bool videoStarted_ = false;
  bool padsStarted_ = false;
  bool quit_ = false;
  std::vector<Input> input_;
  std::map<SDL_JoystickID, SDL_GameController*> pads_;
};

}  // namespace
}  // namespace vz::gl

// The module's factory: a window context, current, or null (logged).
extern "C" VZ_API vz::gl::GlContext* vz_gl_window(int width, int height, const char* title) {
  auto ctx = std::make_unique<vz::gl::WindowContext>();
  if (!ctx->init(width, height, title)) return nullptr;
  return ctx.release();
}
