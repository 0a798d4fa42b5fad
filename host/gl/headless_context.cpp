// Headless OpenGL ES 2: EGL's surfaceless platform (Mesa) and an FBO stage.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <mutex>

#include "host/gl/framebuffer.h"
#include "host/gl/gl_backends.h"
#include "platform/log.h"
#include "platform/thread_annotations.h"

namespace vz::gl {
namespace {

// One EGLDisplay per process, initialized at the first headless context and
// kept until the process ends: eglTerminate would take the display away from
// every other context, and on Mesa it stops the driver (llvmpipe joins its
// rasterizer threads: 10 to 30 ms at each exit, and the next context would
// pay the driver's start again).
class SharedDisplay {
 public:
  // Each successful call counts one user and needs one release(). display_ is stored only after
  // initialization succeeds, so a failed attempt is retried from the start by the next call.
  static EGLDisplay acquire() {
    vz::MutexLock lock(mutex_);
    if (display_ == EGL_NO_DISPLAY) {
      EGLDisplay dpy = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (dpy == EGL_NO_DISPLAY) {
        vz::log("GL: no surfaceless EGL display (EGL error 0x%x)", eglGetError());
        return EGL_NO_DISPLAY;
      }
      EGLint major = 0, minor = 0;
      if (!eglInitialize(dpy, &major, &minor)) {
        vz::log("GL: eglInitialize failed (EGL error 0x%x)", eglGetError());
        return EGL_NO_DISPLAY;
      }
      display_ = dpy;
    }
    ++users_;
    return display_;
  }

  static void release() {
    vz::MutexLock lock(mutex_);
    // The last user drops the calling thread's EGL state, but display_ stays initialized, so a
    // later acquire() only has to count up.
    if (users_ > 0 && --users_ == 0) eglReleaseThread();
  }

 private:
  static inline vz::Mutex mutex_;
  static inline int users_ GUARDED_BY(mutex_) = 0;
  static inline EGLDisplay display_ GUARDED_BY(mutex_) = EGL_NO_DISPLAY;
};

// Owns one EGL context that has no surface, so drawing goes to the stage framebuffer. init() does
// the work that can fail, and the destructor copes with wherever it stopped, because handles not
// yet obtained still hold their EGL_NO_ values.
class HeadlessContext final : public StagedContext {
 public:
  ~HeadlessContext() override {
    if (context_ != EGL_NO_CONTEXT) {
      // The stage deletes GL names as it goes, which needs this context current. Left to the base
      // class's destructor, that would happen after the context was destroyed.
      if (eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) stage_.reset();
      // EGL defers destroying a context that is still current, so it is unbound first.
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display_, context_);
    }
    if (display_ != EGL_NO_DISPLAY) SharedDisplay::release();
  }

  bool init(int width, int height) {
    display_ = SharedDisplay::acquire();
    if (display_ == EGL_NO_DISPLAY) return false;
    // eglCreateContext makes a context for the API bound on this thread, so this has to come
    // first.
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
      vz::log("GL: eglBindAPI(OpenGL ES) failed (EGL error 0x%x)", eglGetError());
      return false;
    }
    // The default surface type asks for window support; 0 removes that demand, so configs that
    // cannot draw to windows match too.
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches, hence the separate test of count.
    if (!eglChooseConfig(display_, configAttribs, &config, 1, &count) || count < 1) {
      vz::log("GL: no EGL config for OpenGL ES 2 without a surface (EGL error 0x%x)", eglGetError());
      return false;
    }
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttribs);
    if (context_ == EGL_NO_CONTEXT) {
      vz::log("GL: eglCreateContext failed (EGL error 0x%x)", eglGetError());
      return false;
    }
    // Framebuffer::create() issues GL calls, so the context must be current by now. It also leaves
    // the stage bound with its viewport set.
    if (!makeCurrent()) return false;
    stage_ = Framebuffer::create(width, height);
    if (!stage_) return false;
    width_ = width;
    height_ = height;
    return true;
  }

  Backend backend() const override { return Backend::Headless; }

  bool makeCurrent() override {
    if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
      vz::log("GL: eglMakeCurrent failed (EGL error 0x%x)", eglGetError());
      return false;
    }
    return true;
  }


  // Reallocates the stage through GL, so this context must be current.
  bool resize(int width, int height) override { return resizeStage(width, height); }


  void presentTexture(GLuint) override {}
  bool quitRequested() override { return false; }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
};

}  // namespace

std::unique_ptr<GlContext> makeHeadlessContext(int width, int height) {
  auto ctx = std::make_unique<HeadlessContext>();
  // A context that failed halfway is destroyed on return, giving back its display use and whatever
  // else it had obtained.
  if (!ctx->init(width, height)) return nullptr;
  return ctx;
}

}  // namespace vz::gl
