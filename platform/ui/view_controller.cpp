/*
 * Keeps the links between controllers, their root views and the screens they present, and reports
 * each presentation and dismissal to the shared Application. A presenter owns the controller it
 * presents, while the links back to a presenter and from a view to its controller are weak, so the
 * pairs form no ownership cycle. Those back links come from weak_from_this(), so a controller has
 * to be held by a shared_ptr before it is given a view or presents. Status-bar answers live apart
 * from this, in one process-wide table behind its own mutex.
 */
#include "platform/ui/view_controller.h"

#include <map>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/ui/application.h"
#include "platform/thread_annotations.h"

namespace vz::ui {
namespace {

struct Answers {
  vz::Mutex mutex;
  std::map<std::string, std::function<bool()>> byClass GUARDED_BY(mutex);
};
// Allocated once and never deleted, so the table can still be used while other statics are
// destroyed at exit.
Answers& answers() {
  static Answers* a = new Answers;
  return *a;
}

void later(std::function<void()> completion) {
  if (completion) dispatch::async(std::move(completion));
}

}  // namespace

ViewController::~ViewController() = default;

std::shared_ptr<View> ViewController::view() {
  if (!view_) loadView();
  // An override of loadView() may return without setting a view; callers still get one.
  if (!view_) setView(View::create(Application::shared().mainScreenBounds()));
  return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
  // Clears the old view's link only if it still points here, since another controller may have
  // taken that view over in the meantime.
  if (view_ && view_->controller_.lock().get() == this) view_->controller_.reset();
  view_ = std::move(view);
  if (view_) view_->controller_ = std::static_pointer_cast<ViewController>(weak_from_this().lock());
}

void ViewController::loadView() { setView(View::create(Application::shared().mainScreenBounds())); }

void ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                           std::function<void()> completion) {
  if (!controller || controller.get() == this || presented_ || controller->presentingViewController()) {
    vz::log("view controller %s: cannot present %s (%s)", className().c_str(),
            controller ? controller->className().c_str() : "null",
            !controller ? "no controller" : presented_ ? "already presenting one" : "it is already presented");
    return;
  }
  presented_ = controller;
  controller->presenting_ = std::static_pointer_cast<ViewController>(weak_from_this().lock());
  Application::shared().recordPresentation(
      {Presentation::Kind::Presented, className(), controller->className(), animated, dispatch::clock().now(),
       controller->screenRecord(), controller});
  Application::shared().screenShown(controller);
  later(std::move(completion));
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
  if (presented_) {
    // Holds the controller until the end of this block: presented_ is already empty when its class
    // name and raw pointer are used below.
    std::shared_ptr<ViewController> gone = std::move(presented_);
    presented_.reset();
    // If A presents B and B presents C, dismissing from A records C's dismissal first, then B's.
    if (gone->presented_) gone->dismissViewController(animated);  // a chain goes with it
    gone->presenting_.reset();
    Application::shared().recordPresentation(
        {Presentation::Kind::Dismissed, className(), gone->className(), animated, dispatch::clock().now()});
    Application::shared().screenGone(gone.get());
    later(std::move(completion));
    return;
  }
  // The presenter's presented_ is this controller, so the call ends in the branch above, and the
  // completion is handed on to run once.
  if (auto presenter = presenting_.lock()) {
    presenter->dismissViewController(animated, std::move(completion));
    return;
  }
  later(std::move(completion));
}

bool ViewController::prefersStatusBarHidden() const {
  // The answer is copied out and called after the lock is released, so it may itself call
  // setStatusBarHiddenAnswer() without deadlocking.
  std::function<bool()> answer;
  {
    Answers& a = answers();
    vz::MutexLock lock(a.mutex);
    auto it = a.byClass.find(className());
    if (it != a.byClass.end()) answer = it->second;
  }
  return answer ? answer() : prefersStatusBarHiddenDefault();
}

void ViewController::setStatusBarHiddenAnswer(const std::string& className, std::function<bool()> answer) {
  Answers& a = answers();
  vz::MutexLock lock(a.mutex);
  if (answer) {
    a.byClass[className] = std::move(answer);
  } else {
    a.byClass.erase(className);
  }
}

std::shared_ptr<Responder> ViewController::nextResponder() const {
  if (view_) {
    if (auto sup = view_->superview()) return sup;
  }
  return presenting_.lock();
}

}  // namespace vz::ui
