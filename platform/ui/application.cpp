#include "platform/ui/application.h"

#include "platform/device/device.h"

namespace vz::ui {

Application& Application::shared() {
  // Owned through a shared_ptr so that a window can hand it out as its next responder.
  static std::shared_ptr<Application>* app = new std::shared_ptr<Application>(new Application);
  return **app;
}

bool Application::canOpenURL(const std::string& url) const { return device::canOpenURL(url); }

void Application::reset() {
  keyWindow_.reset();
  presentations_.clear();
  screen_ = Rect{0, 0, 1280, 720};
}

}  // namespace vz::ui
