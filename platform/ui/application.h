// The application (UIApplication) and the main screen. Main thread only.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/ui/geometry.h"
#include "platform/ui/responder.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace vz::ui {

class ViewController;

// One entry of the presentation record, in order of events.
struct VZ_API Presentation {
  enum class Kind { Presented, Dismissed } kind;
  std::string presenter;  // class name of the presenting controller
  std::string presented;  // class name of the presented controller
  bool animated;
  double time;  // host clock
  ScreenRecord screen{};                        // what was presented (Presented entries)
  std::shared_ptr<ViewController> controller{};  // the presented controller itself
};

class VZ_API Application : public Responder {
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

  // The screens up now, in the order they were presented (the top one last),
  // wherever they were presented from; presenting and dismissing keep it.
  const std::vector<std::shared_ptr<ViewController>>& screensUp() const { return screensUp_; }
  void screenShown(const std::shared_ptr<ViewController>& screen);
  void screenGone(const ViewController* screen);
  // Windows above every other that show one alert each (alert views with no
  // delegate), the top one last; each goes when its alert is dismissed.
  const std::vector<std::shared_ptr<Window>>& alertWindows() const { return alertWindows_; }
  void addAlertWindow(std::shared_ptr<Window> window) { alertWindows_.push_back(std::move(window)); }
  // The screen a player answers now: the top alert window's alert, else the
  // last screen presented that is still up. Null when none.
  std::shared_ptr<ViewController> topScreen() const;

  const std::vector<Presentation>& presentations() const { return presentations_; }
  void recordPresentation(Presentation p) { presentations_.push_back(std::move(p)); }
  void clearPresentations() { presentations_.clear(); }

  // The remote's menu button. The game's native input side installs a
  // handler that takes the press and answers whether it leaves the game;
  // without one the press leaves it (the platform's own answer). Main thread.
  using MenuButtonHandler = std::function<bool()>;
  void setMenuButtonHandler(MenuButtonHandler handler) { menuHandler_ = std::move(handler); }
  // True when the press is to leave the game (the host then ends it).
  bool pressMenuButton() { return menuHandler_ ? menuHandler_() : true; }

  std::shared_ptr<Responder> nextResponder() const override { return nullptr; }

  // Drops the key window and the record and resets the screen (tests).
  void reset();

 private:
  Application() : Responder("UIApplication") {}
  std::shared_ptr<Window> keyWindow_;
  Rect screen_{0, 0, 1280, 720};
  std::vector<Presentation> presentations_;
  std::vector<std::shared_ptr<ViewController>> screensUp_;
  std::vector<std::shared_ptr<Window>> alertWindows_;
  MenuButtonHandler menuHandler_;
};

}  // namespace vz::ui
