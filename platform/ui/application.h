// The application (UIApplication) and the main screen. Main thread only.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/responder.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace vz::ui {

class ViewController;

// One entry of the presentation record, in order of events.
struct Presentation {
  enum class Kind { Presented, Dismissed } kind;
  std::string presenter;  // class name of the presenting controller
  std::string presented;  // class name of the presented controller
  bool animated;
  double time;  // host clock
  ScreenRecord screen{};                        // what was presented (Presented entries)
  std::shared_ptr<ViewController> controller{};  // the presented controller itself
};

class Application : public Responder {
 public:
  // The process's one application.
  static Application& shared();

  // The key window, set by the host (Window::makeKeyAndVisible or setKeyWindow); null before.
  std::shared_ptr<Window> keyWindow() const { return keyWindow_; }
  void setKeyWindow(std::shared_ptr<Window> window) { keyWindow_ = std::move(window); }

  // The main screen's bounds in points (UIScreen mainScreen bounds), set by
  // the host from its window size; 1280 × 720 until then.
  Rect mainScreenBounds() const { return screen_; }
  void setMainScreenBounds(const Rect& bounds) { screen_ = bounds; }

  // canOpenURL: answered by vz::device::canOpenURL (the registered schemes).
  bool canOpenURL(const std::string& url) const;

  const std::vector<Presentation>& presentations() const { return presentations_; }
  void recordPresentation(Presentation p) { presentations_.push_back(std::move(p)); }
  void clearPresentations() { presentations_.clear(); }

  std::shared_ptr<Responder> nextResponder() const override { return nullptr; }

  // Drops the key window and the record and resets the screen (tests).
  void reset();

 private:
  Application() : Responder("UIApplication") {}
  std::shared_ptr<Window> keyWindow_;
  Rect screen_{0, 0, 1280, 720};
  std::vector<Presentation> presentations_;
};

}  // namespace vz::ui
