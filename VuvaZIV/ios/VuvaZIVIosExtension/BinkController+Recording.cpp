// Screen recording of BinkController.
// STAND-IN: no screen recorder yet (it lands with the recording work): never available, never records.
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "platform/log.h"

void BinkController::startRecord() {}

void BinkController::stopRecord() {}

void BinkController::previewControllerDidFinish(const std::shared_ptr<vz::ui::ViewController>&) {}

bool BinkController::isCurrentlyRecording(BinkController* controller) {
  vz::log("objc isCurrentlyRecording");
  if (controller) {
    vz::log("Menu:%i", controller->isInRecordingMenu() ? 1 : 0);
    if (controller->isInRecordingMenu()) return true;
  }
  const bool recording = false;
  vz::log("Recorder:%i", recording ? 1 : 0);
  return recording;
}

bool BinkController::isRecordingAvailable() {
  const bool available = false;
  vz::log(available ? "Recording available" : "Recording NOTavailable");
  return available;
}
