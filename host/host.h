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
// loader. The main thread's loop is tick().
//
// One Host at a time; everything on the main thread. Destroying the Host
// finalizes the extension's contexts and the extension, gives the audio
// output back to SDL2's when the options picked one, then takes its window
// off the application.
#pragma once
#include <memory>
#include <string>

#include "host/extension.h"
#include "host/host_options.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace vz::gl {
class GlContext;
}
namespace vz::audio {
class Output;
}

namespace vz::host {

class Host {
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

 private:
  Host() = default;

  HostOptions options_;
  std::unique_ptr<audio::Output> audio_;  // the output the options picked (null: SDL2's)
  std::unique_ptr<gl::GlContext> gl_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::View> rootView_, stageView_;
  std::shared_ptr<ui::ViewController> rootController_, stageController_;
  std::unique_ptr<Extension> extension_;
};

}  // namespace vz::host
