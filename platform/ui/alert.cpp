/*
 * Builds alert controllers, plays taps on them and puts them on screen by one of two routes.
 * showInAlertWindow gives an alert a window and presenter of its own, while presentOnKeyWindow
 * uses the root controller the key window already has. Either way the presenting is done by
 * ViewController, and tap hands it the chosen handler as the completion of the dismissal.
 */
#include "platform/ui/alert.h"

#include "platform/dispatch/dispatch.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"

namespace vz::ui {

std::shared_ptr<AlertController> AlertController::create(std::string title, std::string message, Style style) {
  return std::make_shared<AlertController>(std::move(title), std::move(message), style);
}

AlertController::AlertController(std::string title, std::string message, Style style)
    : ViewController("UIAlertController"), title_(std::move(title)), message_(std::move(message)), style_(style) {}

bool AlertController::tap(std::size_t i) {
  if (i >= actions_.size()) return false;
  // Copied out because the completion may run after the alert and its actions_ are gone.
  std::function<void()> handler = actions_[i].handler;
  dismissViewController(true, [handler] {
    if (handler) handler();
  });
  return true;
}

ScreenRecord AlertController::screenRecord() const {
  ScreenRecord r{"alert", {title_, message_}};
  for (const AlertAction& a : actions_) r.fields.push_back(a.title);
  return r;
}

const char* styleName(AlertController::Style style) {
  return style == AlertController::Style::Alert ? "alert" : "actionSheet";
}

const char* styleName(AlertAction::Style style) {
  switch (style) {
    case AlertAction::Style::Default: return "default";
    case AlertAction::Style::Cancel: return "cancel";
    case AlertAction::Style::Destructive: return "destructive";
  }
  return "default";
}

void showInAlertWindow(std::shared_ptr<AlertController> alert) {
  if (!alert) return;
  Application& app = Application::shared();
  auto window = Window::create(app.mainScreenBounds());
  auto presenter = std::make_shared<ViewController>("UIAlertView");
  window->setRootViewController(presenter);
  // Application holds the window from here on; the local pointer ends with this function.
  app.addAlertWindow(window);
  presenter->presentViewController(std::move(alert), true);
}

bool presentOnKeyWindow(std::shared_ptr<ViewController> controller, bool animated) {
  std::shared_ptr<Window> window = Application::shared().keyWindow();
  std::shared_ptr<ViewController> root = window ? window->rootViewController() : nullptr;
  if (!root || !controller) return false;
  root->presentViewController(controller, animated);
  // A refusal shows as root still presenting another controller, or none.
  return root->presentedViewController() == controller;
}

}  // namespace vz::ui
