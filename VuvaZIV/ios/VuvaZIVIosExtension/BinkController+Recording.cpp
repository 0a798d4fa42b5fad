// Screen recording of BinkController, on the platform's screen recorder
// (platform/recorder): start and stop, the flag the scripts poll, errors in
// an alert (not the declined permission), and the preview presented from the
// video controller.
#include <cstdint>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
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

void BinkController::startRecord() {
  vz::log("OBJC startRecord");
  logKeyWindow();
  std::shared_ptr<vz::recorder::Recorder> recorder = vz::recorder::shared();
  if (!recorder || !recorder->isAvailable()) return;
  setIsInRecordingMenu(true);
  std::weak_ptr<BinkController> weak = weakSelf();
  recorder->startRecording(true, [weak](std::optional<vz::recorder::Error> error) {
    // Any thread: the flag is atomic; everything else moves to the main queue.
    if (std::shared_ptr<BinkController> self = weak.lock()) self->setIsInRecordingMenu(false);
    if (error && error->code != vz::recorder::kErrorUserDeclined) {
      vz::recorder::Error e = *error;
      vz::dispatch::async([e] { showRecorderError(e); });
    }
  });
}

void BinkController::stopRecord() {
  vz::log("OBJC stopRecord");
  logKeyWindow();
  ViewRef root = findCTStandaloneView(vz::ui::Application::shared().keyWindow());
  if (!root) return;
  if (!std::dynamic_pointer_cast<vz::ui::ViewController>(uiviewext::parentViewController(root))) return;
  std::shared_ptr<vz::recorder::Recorder> recorder = vz::recorder::shared();
  if (!recorder || !recorder->isAvailable()) return;
  std::weak_ptr<BinkController> weak = weakSelf();
  recorder->stopRecording([weak](std::shared_ptr<vz::recorder::PreviewController> preview,
                                 std::optional<vz::recorder::Error> error) {
    if (error) {
      vz::recorder::Error e = *error;
      vz::dispatch::async([e] { showRecorderError(e); });
    }
    vz::dispatch::async([weak, preview] {
      std::shared_ptr<BinkController> self = weak.lock();
      if (!self || !preview) return;
      std::weak_ptr<BinkController> delegate = weak;
      preview->setPreviewControllerDelegate(
          [delegate](const std::shared_ptr<vz::recorder::PreviewController>& finished) {
            if (std::shared_ptr<BinkController> c = delegate.lock()) c->previewControllerDidFinish(finished);
          });
      preview->setModalPresentationStyle(vz::recorder::PreviewController::PresentationStyle::PageSheet);
      if (self->videoController) self->videoController->presentViewController(preview, false);
    });
  });
}

void BinkController::previewControllerDidFinish(const std::shared_ptr<vz::ui::ViewController>& preview) {
  std::weak_ptr<BinkController> weak = weakSelf();
  vz::dispatch::async([weak, preview] {
    std::shared_ptr<BinkController> self = weak.lock();
    if (!self || !preview || !self->videoController) return;
    self->videoController->dismissViewController(false, [] {
      vz::log("previewControllerDidFinish");
      logKeyWindow();
    });
  });
}

bool BinkController::isCurrentlyRecording(BinkController* controller) {
  vz::log("objc isCurrentlyRecording");
  if (controller) {
    vz::log("Menu:%i", controller->isInRecordingMenu() ? 1 : 0);
    if (controller->isInRecordingMenu()) return true;
  }
  std::shared_ptr<vz::recorder::Recorder> recorder = vz::recorder::shared();
  const bool recording = recorder && recorder->isRecording();
  vz::log("Recorder:%i", recording ? 1 : 0);
  return recording;
}

bool BinkController::isRecordingAvailable() {
  std::shared_ptr<vz::recorder::Recorder> recorder = vz::recorder::shared();
  const bool available = recorder && recorder->isAvailable();
  vz::log(available ? "Recording available" : "Recording NOTavailable");
  return available;
}
