// The host: the world the extension runs in, as the runtime sets it up.
//
// start() applies the options to the platform's layers (main bundle, standard
// user defaults, language, URL schemes, audio output; a setting the options leave empty
// stays as the platform has it), builds the key window with the
// runtime's views — "CTStandaloneView" (root view, filling the window; its
// controller "CTStandaloneViewController" is the window's root controller)
// and inside it "CTStageView" (the stage, filling the root view; controller
// "CTStageViewController") — sets the main screen's bounds to the window,
// makes the OpenGL ES context current with the stage framebuffer bound (of
// the window's size, one pixel a point), and loads the extension with the
// loader. The main thread's loop is frame() (or tick() where nothing is drawn).
//
// A host frame: tick() (clock, main queue, status events), the stage bound
// and cleared to opaque black, the scripts' calls for the frame (they draw
// the extension's picture into the stage), then the compositor draws the key
// window's view tree into the screen picture — the stage's GL drawing as the
// stage view's content, every other view over or under it in window order,
// then the system screens up (screens.h) over everything — the frame observers are called with that picture, and it is shown (in a
// a window). Without a GL context a frame is only the tick and the calls.
//
// Device services: start() also installs the game services (--achievements,
// --player), the photo album (--pictures), the screen recorder (--recordings,
// --recording) with the frames' screen pictures (what the player sees) and a
// tap on the audio output's mix as its input, and the drawer of view hierarchies (snapshot()) that
// screenshots use; the destructor takes them down again.
//
// One Host at a time; everything on the main thread. Destroying the Host
// finalizes the extension's contexts and the extension, gives the audio
// output back to SDL2's when the options picked one, then takes its window
// off the application.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "host/extension.h"
#include "host/gl/picture.h"
#include "host/host_options.h"
#include "platform/api.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace vz::gl {
class GlContext;
class Compositor;
class Framebuffer;
}
namespace vz::cloud {
class KVStore;
}
namespace vz::audio {
class Output;
}


namespace vz::host {

class HostFrameFeed;
class Screens;

class VZ_API Host {
 public:
  // nullptr (and `error`) when the world cannot be set up: the extension
  // named in the options does not load. A GL context that cannot be made is
  // logged and left out (gl() is null).
  static std::unique_ptr<Host> start(const HostOptions& options, std::string* error = nullptr);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const HostOptions& options() const { return options_; }

  // Null when the options named no extension.
  Extension* extension() { return extension_.get(); }

  std::shared_ptr<ui::Window> keyWindow() const { return window_; }
  std::shared_ptr<ui::View> rootView() const { return rootView_; }    // "CTStandaloneView"
  std::shared_ptr<ui::View> stageView() const { return stageView_; }  // "CTStageView"
  std::shared_ptr<ui::ViewController> rootViewController() const { return rootController_; }
  std::shared_ptr<ui::ViewController> stageViewController() const { return stageController_; }
  gl::GlContext* gl() { return gl_.get(); }

  // One turn of the main thread's loop: advances the host clock by seconds
  // (negative or non-finite counts as 0), runs the main queue's due tasks,
  // then delivers the status events queued on every context to its
  // listeners. Returns the number of events delivered.
  size_t tick(double seconds);

  // --- Host frames ------------------------------------------------------------
  // One whole frame: beginFrame(seconds), then `calls` (the scripts' work of
  // the frame; may be empty), then endFrame(). Returns what calls returned
  // (true without calls), false also once the game is to end (quitRequested()).
  bool frame(double seconds, const std::function<bool()>& calls = {});
  // The two halves, for a loop that makes its calls between them (the
  // console): tick, then the stage bound and cleared.
  void beginFrame(double seconds);
  // Composes the views over the stage into the screen picture, calls the
  // frame observers with it, shows it, and leaves the stage bound. When the
  // stage alone fills the window (nothing over it, no screen up), the stage
  // is shown as it is: the screen picture then is the stage's framebuffer.
  void endFrame();
  // Frames ended so far.
  uint64_t frameCount() const { return frames_; }
  // Called in every endFrame() once the screen picture is composed (and, headless,
  // finished), right before it is shown: a paced loop sleeps there to the
  // frame's deadline, so the frame's whole work comes before the wait and
  // the present is on time. Empty: none. Main thread.
  void setPresentGate(std::function<void()> gate) { presentGate_ = std::move(gate); }
  // When the last frame was shown: the monotonic clock (Pacer::now()) read
  // right after the present (0 before the first, or without GL).
  double lastPresentTime() const { return lastPresent_; }
  // The game is to end: the window was asked to close, or the menu button left the game.
  bool quitRequested();

  // Called at the end of every frame with the screen picture (premultiplied
  // RGBA, top row first; opaque), before it is shown. Main thread. The
  // picture is read back only while an observer is registered.
  using FrameObserver = std::function<void(const gl::Picture&)>;
  int addFrameObserver(FrameObserver observer);
  void removeFrameObserver(int id);
  // Called at the end of every frame with the stage's own picture (what the
  // scripts drew into the stage this frame, read back the right way up,
  // opaque), before the views are composed over it. Main thread. Cheaper
  // than a frame observer: the stage is read back only while one is
  // registered, and the screen picture is not. (The screen recorder has its
  // own feed of the screen pictures, read without copies; a host without a
  // present gate, faster than real time, waits for its encoder.)
  int addStageObserver(FrameObserver observer);
  void removeStageObserver(int id);

  // The screen as the last frame left it (empty without GL or before the
  // first frame). A frame shown from the stage alone leaves it in the stage
  // until the next beginFrame clears that.
  gl::Picture screenPicture();
  // A picture of `view`'s hierarchy drawn as in a frame, into an offscreen
  // framebuffer of the view's bounds in pixels (one a point, times `scale`),
  // transparent where nothing is drawn; the view's own position, transform,
  // alpha and hidden flag are left out. Empty without GL or for an empty view.
  // Main thread.
  gl::Picture snapshot(const ui::View& view, double scale = 1.0);

  // --- The system screens and the player's input -----------------------------
  // The screens up now (alerts, the share sheet, the preview, the
  // achievements screen), laid out for the key window and brought up to date
  // at each call; the frame draws them over the window's views. Main thread.
  Screens& screens();
  // The remote's menu button (Escape with no screen up, a gamepad's Back or
  // Start, the console's press menu): the game's handler takes it; true when
  // it leaves the game, which then ends: saves flushed, quitRequested() true
  // (the window's close button leaves the same way).
  bool pressMenu();
  // The window's input since the last frame, answered: a touch goes to the
  // top screen (a button of it), else to the key window's view under it (a
  // button); Enter presses the top screen's default button, Escape its
  // cancel, or with no screen up is the menu button. endFrame() runs it.
  void handleInput();

  // The compositor (null without GL).
  gl::Compositor* compositor() { return compositor_.get(); }

 private:
  Host() = default;
  void compose();
  void gate();
  // At the end: runs the main queue until the cloud merges under way have
  // landed (see ~Host), or kCloudSettleSeconds have passed.
  void settleCloud();
  // snapshot(), telling whether the picture is opaque everywhere (then it needs no unpremultiplying).
  gl::Picture drawOffscreen(const ui::View& view, double scale, bool* opaque);

  HostOptions options_;
  std::unique_ptr<gl::GlContext> gl_;
  // Made on gl_'s context and released before it.
  std::unique_ptr<gl::Compositor> compositor_;
  std::unique_ptr<gl::Framebuffer> screen_;
  // The last snapshot's target, kept for the next one (when no larger than the screen).
  std::unique_ptr<gl::Framebuffer> offscreen_;
  std::map<int, FrameObserver> observers_;
  std::map<int, FrameObserver> stageObservers_;
  int nextObserver_ = 1;
  uint64_t frames_ = 0;
  double lastPresent_ = 0;
  std::function<void()> presentGate_;
  bool shownFromStage_ = false;  // the last frame showed the stage's framebuffer itself
  std::shared_ptr<ui::Window> window_;
  std::weak_ptr<cloud::KVStore> cloudStore_;  // the store Host::start installed
  std::shared_ptr<ui::View> rootView_, stageView_;
  std::shared_ptr<ui::ViewController> rootController_, stageController_;
  std::unique_ptr<Extension> extension_;
  std::unique_ptr<Screens> screens_;
  bool leaving_ = false;
  void leave();
  // Feeds the screen recorder with the frames' pictures while it records.
  std::shared_ptr<HostFrameFeed> recorderFeed_;
};

}  // namespace vz::host
