// View controllers (UIViewController) and modal presentation. Main thread only.
//
// Presentation is recorded, not drawn: presenting sets the presented /
// presenting links and appends to Application::presentations(); the presented
// controller's view is not put into the key window. Completions run on the main queue.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/responder.h"
#include "platform/ui/view.h"

namespace vz::ui {

// What a record of a presented screen shows: its kind ("alert", or the class
// name for a screen that gives no other) and its texts in order (an alert's
// title, message and action titles).
struct ScreenRecord {
  std::string kind;
  std::vector<std::string> fields;
};

class ViewController : public Responder {
 public:
  explicit ViewController(std::string className = "UIViewController") : Responder(std::move(className)) {}
  ~ViewController() override;

  // The root view, loaded on first use (loadView()).
  std::shared_ptr<View> view();
  std::shared_ptr<View> viewIfLoaded() const { return view_; }
  // Makes view this controller's root view (its next responder becomes this controller).
  void setView(std::shared_ptr<View> view);
  // Default: a plain view framed to the main screen's bounds.
  virtual void loadView();

  // Presents controller modally from this one. Refused (logged, completion not
  // run) when this controller already presents one, when controller is null or
  // is itself already presented.
  void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                             std::function<void()> completion = {});
  // Dismisses the controller that this one presents, or, when it presents none,
  // this controller from its presenter. Nothing to dismiss: completion still runs.
  void dismissViewController(bool animated, std::function<void()> completion = {});
  std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
  // How the presentation record shows this screen (alerts, share sheets...
  // override it); default: the class name, no texts.
  virtual ScreenRecord screenRecord() const { return {className(), {}}; }
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }

  // The status-bar question. An answer registered for this controller's class
  // name (the way the extension's categories override the host's controllers)
  // wins; otherwise prefersStatusBarHiddenDefault().
  bool prefersStatusBarHidden() const;
  static void setStatusBarHiddenAnswer(const std::string& className, std::function<bool()> answer);
  virtual bool prefersStatusBarHiddenDefault() const { return false; }
  // The status bar's look while this controller's view is shown.
  enum class StatusBarStyle { Default, LightContent };
  virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::Default; }

  std::shared_ptr<Responder> nextResponder() const override;
  std::shared_ptr<ViewController> shared() {
    return std::static_pointer_cast<ViewController>(shared_from_this());
  }

 private:
  std::shared_ptr<View> view_;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
};

}  // namespace vz::ui
