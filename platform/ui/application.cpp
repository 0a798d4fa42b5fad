#include "platform/ui/application.h"

#include "platform/device/device.h"

namespace vz::ui {

Application& Application::shared() {
  // Owned through a shared_ptr so that a window can hand it out as its next responder.
  static std::shared_ptr<Application>* app = new std::shared_ptr<Application>(new Application);
  return **app;
}

bool Application::canOpenURL(const std::string& url) const { return device::canOpenURL(url); }

void Application::screenShown(const std::shared_ptr<ViewController>& screen) {
  if (screen) screensUp_.push_back(screen);
}

void Application::screenGone(const ViewController* screen) {
  std::erase_if(screensUp_, [screen](const auto& s) { return s.get() == screen; });
  // An alert window goes with its alert.
  std::erase_if(alertWindows_, [](const std::shared_ptr<Window>& w) {
    auto root = w->rootViewController();
    return !root || !root->presentedViewController();
  });
}

std::shared_ptr<ViewController> Application::topScreen() const {
  if (!alertWindows_.empty()) {
    if (auto root = alertWindows_.back()->rootViewController())
      if (auto alert = root->presentedViewController()) return alert;
  }
  return screensUp_.empty() ? nullptr : screensUp_.back();
}

void Application::reset() {
  keyWindow_.reset();
  screensUp_.clear();
  alertWindows_.clear();
  presentations_.clear();
  screen_ = Rect{0, 0, 1280, 720};
}

}  // namespace vz::ui
