// ScreenRecording: start and stop on the platform's screen recorder
// (platform/recorder), the flag "isInRecordingMenu" that the scripts poll
// while the recorder asks for permission, errors in an alert (not the
// declined permission), and the preview presented from the video controller.
//
// Thread: the operations run on the host's main thread. The recorder's
// start answer may come on any thread: it only clears the flag (atomic, and
// owned jointly with the answer, so a late answer never touches a finalized
// controller) and moves everything else to the main queue.
// Ownership: held by a shared pointer (the stop answer and the preview's
// delegate hold it weakly); keeps the video controller it presents from.
#pragma once

#include <atomic>
#include <memory>

class VideoController;
namespace vz::ui {
class ViewController;
}

class ScreenRecording : public std::enable_shared_from_this<ScreenRecording> {
 public:
  explicit ScreenRecording(std::shared_ptr<VideoController> presenter);

  // Nothing without an available recorder; the flag is set until it answers.
  void startRecord();
  // Needs the root view and its view controller; the preview comes up from
  // the video controller without animation.
  void stopRecord();
  // Dismisses the preview from the video controller on the main queue.
  void previewControllerDidFinish(const std::shared_ptr<vz::ui::ViewController>& preview);

  bool isInRecordingMenu() const { return isInRecordingMenu_->load(); }
  void setIsInRecordingMenu(bool on) { isInRecordingMenu_->store(on); }

  // "isCurrentlyRecording": `recording` may be null (the recorder alone answers).
  static bool isCurrentlyRecording(const ScreenRecording* recording);
  // "isRecordingAvailable".
  static bool isRecordingAvailable();

 private:
  std::shared_ptr<VideoController> presenter_;
  std::shared_ptr<std::atomic<bool>> isInRecordingMenu_ = std::make_shared<std::atomic<bool>>(false);
};
