// Screen recording entry points of BinkController (the work is
// ScreenRecording').
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"

void BinkController::startRecord() { recording_->startRecord(); }
void BinkController::stopRecord() { recording_->stopRecord(); }

void BinkController::previewControllerDidFinish(const std::shared_ptr<vz::ui::ViewController>& preview) {
  recording_->previewControllerDidFinish(preview);
}

// Static, so it can be asked before a controller exists: a null controller is passed on as a null
// recording, and ScreenRecording decides the answer.
bool BinkController::isCurrentlyRecording(BinkController* controller) {
  return ScreenRecording::isCurrentlyRecording(controller ? controller->recording_.get() : nullptr);
}

// Asks ScreenRecording's static function, so it needs no recording object.
bool BinkController::isRecordingAvailable() { return ScreenRecording::isRecordingAvailable(); }
