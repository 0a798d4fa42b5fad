// Alerts (UIAlertController with UIAlertAction). Main thread only.
//
// An alert is a view controller: present it with presentViewController on
// the controller that should show it (the key window's root view controller:
// presentOnKeyWindow). Its presentation is recorded like every other
// (Application::presentations()) with the kind "alert" and the texts title,
// message and each action's title; tests and the console read them there.
// Nobody taps on this platform unless told to: tap() does what a tap on an
// action does (dismisses the alert, then runs the action's handler).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/ui/view_controller.h"

namespace vz::ui {

struct VZ_API AlertAction {
  enum class Style { Default, Cancel, Destructive };
  std::string title;
  Style style = Style::Default;
  std::function<void()> handler;  // may be empty
};

class VZ_API AlertController : public ViewController {
 public:
  enum class Style { ActionSheet, Alert };

  static std::shared_ptr<AlertController> create(std::string title, std::string message, Style style);
  explicit AlertController(std::string title, std::string message, Style style);

  void addAction(AlertAction action) { actions_.push_back(std::move(action)); }
  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  Style preferredStyle() const { return style_; }
  const std::vector<AlertAction>& actions() const { return actions_; }

  // Taps action i: the alert is dismissed, then the handler runs (on the
  // main queue, after the dismissal). False when there is no such action.
  bool tap(std::size_t i);

  ScreenRecord screenRecord() const override;

 private:
  std::string title_, message_;
  Style style_;
  std::vector<AlertAction> actions_;
};

VZ_API const char* styleName(AlertController::Style style);
VZ_API const char* styleName(AlertAction::Style style);

// Shows `alert` as an alert view with no delegate is shown (UIAlertView's
// show): in a window of its own above every other, presented there by a
// controller of class "UIAlertView", so that it occupies no controller of the
// key window (a share sheet can be presented while it is up). The window goes
// when the alert is dismissed. Main thread.
VZ_API void showInAlertWindow(std::shared_ptr<AlertController> alert);

// Presents `controller` on the key window's root view controller. False when
// there is none (nothing is presented) or it refuses (already presenting).
VZ_API bool presentOnKeyWindow(std::shared_ptr<ViewController> controller, bool animated);

}  // namespace vz::ui
