/*
 * Drives the shared screen recorder and shows its results. startRecord raises the menu flag and
 * the recorder's answer lowers it; stopRecord receives a preview, which is presented from the
 * video controller and dismissed through previewControllerDidFinish. Alerts and view changes are
 * queued to the main thread because the recorder's answers arrive through callbacks.
 * isCurrentlyRecording combines the menu flag with the recorder's own state.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/ScreenRecording.h"

#include <cstdint>

#include "VuvaZIV/ios/VuvaZIVIosExtension/DeviceAlert.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/UIViewExt.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/VideoController.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/recorder/recorder.h"
#include "platform/ui/application.h"

namespace {

// "Keywindow: %i": the key window's reference, as the log has always shown it.
void logKeyWindow() {
  auto window = vz::ui::Application::shared().keyWindow();
  vz::log("Keywindow: %i", static_cast<int>(reinterpret_cast<std::intptr_t>(window.get())));
}

void showRecorderError(const vz::recorder::Error& error) {
  vzext::showContinueAlert(error.description, error.recoverySuggestion);
}

}  // namespace

ScreenRecording::ScreenRecording(std::shared_ptr<VideoController> presenter) : presenter_(std::move(presenter)) {}

void ScreenRecording::startRecord() {
  vz::log("OBJC startRecord");
  logKeyWindow();
  std::shared_ptr<vz::recorder::Recorder> recorder = vz::recorder::shared();
  if (!recorder || !recorder->isAvailable()) return;
  // Set before the call, so an answer that arrives at once still clears it. Set afterwards, it
  // could stay on with nothing left to clear it.
  setIsInRecordingMenu(true);
  recorder->startRecording(true, [flag = isInRecordingMenu_](std::optional<vz::recorder::Error> error) {
    // Any thread: the flag is atomic; everything else moves to the main queue.
    flag->store(false);
    if (error && error->code != vz::recorder::kErrorUserDeclined) {
      // The queued task runs after this handler may have returned, so it takes its own copy of the
      // error.
      vz::recorder::Error e = *error;
      vz::dispatch::async([e] { showRecorderError(e); });
    }
  });
}

void ScreenRecording::stopRecord() {
  vz::log("OBJC stopRecord");
  logKeyWindow();
  if (!uiviewext::presentingController()) return;
  std::shared_ptr<vz::recorder::Recorder> recorder = vz::recorder::shared();
  if (!recorder || !recorder->isAvailable()) return;
  std::weak_ptr<ScreenRecording> weak = weak_from_this();
  recorder->stopRecording([weak](std::shared_ptr<vz::recorder::PreviewController> preview,
                                 std::optional<vz::recorder::Error> error) {
    // An error does not end the handler: the alert is queued first, then the preview task, which
    // does nothing if no preview came.
    if (error) {
      vz::recorder::Error e = *error;
      vz::dispatch::async([e] { showRecorderError(e); });
    }
    vz::dispatch::async([weak, preview] {
      std::shared_ptr<ScreenRecording> self = weak.lock();
      if (!self || !preview) return;
      std::weak_ptr<ScreenRecording> delegate = weak;
      // The delegate is in place before the preview is presented, so its finish has a receiver
      // from the start.
      preview->setPreviewControllerDelegate(
          [delegate](const std::shared_ptr<vz::recorder::PreviewController>& finished) {
            if (std::shared_ptr<ScreenRecording> c = delegate.lock()) c->previewControllerDidFinish(finished);
          });
      preview->setModalPresentationStyle(vz::recorder::PreviewController::PresentationStyle::PageSheet);
      if (self->presenter_) self->presenter_->presentViewController(preview, false);
    });
  });
}

void ScreenRecording::previewControllerDidFinish(const std::shared_ptr<vz::ui::ViewController>& preview) {
  std::weak_ptr<ScreenRecording> weak = weak_from_this();
  // The task holds the preview strongly, keeping it alive until the dismissal has been requested.
  vz::dispatch::async([weak, preview] {
    std::shared_ptr<ScreenRecording> self = weak.lock();
    if (!self || !preview || !self->presenter_) return;
    self->presenter_->dismissViewController(false, [] {
      vz::log("previewControllerDidFinish");
      logKeyWindow();
    });
  });
}

// The menu flag is asked first, so a start still waiting for its answer counts as recording. In
// that case the recorder is not consulted and no "Recorder:" line is logged.
bool ScreenRecording::isCurrentlyRecording(const ScreenRecording* recording) {
  vz::log("objc isCurrentlyRecording");
  if (recording) {
    vz::log("Menu:%i", recording->isInRecordingMenu() ? 1 : 0);
    if (recording->isInRecordingMenu()) return true;
  }
  std::shared_ptr<vz::recorder::Recorder> recorder = vz::recorder::shared();
  // Without a shared recorder the answer is false.
  const bool active = recorder && recorder->isRecording();
  vz::log("Recorder:%i", active ? 1 : 0);
  return active;
}

bool ScreenRecording::isRecordingAvailable() {
  std::shared_ptr<vz::recorder::Recorder> recorder = vz::recorder::shared();
  const bool available = recorder && recorder->isAvailable();
  vz::log(available ? "Recording available" : "Recording NOTavailable");
  return available;
}
