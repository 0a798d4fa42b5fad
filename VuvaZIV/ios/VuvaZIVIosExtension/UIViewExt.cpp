/*
 * Finds the host's views and view controllers by two walks: down the subview tree by class name,
 * and up the responder chain to the first object that is not a view. rootView starts the first
 * walk at the key window, and presentingController feeds its result into the second. The
 * status-bar answers are registered by class name and need neither walk.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/UIViewExt.h"

#include "platform/log.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace uiviewext {

std::shared_ptr<vz::ui::View> findViewOfClass(const std::shared_ptr<vz::ui::View>& view, const std::string& className,
                                              bool logVisits) {
  if (!view) return nullptr;
  if (logVisits) vz::log("%s", view->className().c_str());
  if (view->className() == className) return view;
  for (const std::shared_ptr<vz::ui::View>& sub : view->subviews()) {
    // A hit ends the search at once, so a deep match under an earlier subview wins over a shallow
    // one under a later subview.
    if (auto hit = findViewOfClass(sub, className, logVisits)) return hit;
  }
  return nullptr;
}

std::shared_ptr<vz::ui::View> rootView() {
  return findViewOfClass(vz::ui::Application::shared().keyWindow(), "CTStandaloneView", false);
}

std::shared_ptr<vz::ui::ViewController> presentingController() {
  std::shared_ptr<vz::ui::View> root = rootView();
  if (!root) return nullptr;
  return std::dynamic_pointer_cast<vz::ui::ViewController>(parentViewController(root));
}

std::shared_ptr<vz::ui::Responder> parentViewController(const std::shared_ptr<vz::ui::Responder>& receiver) {
  if (!receiver || !receiver->isView()) return receiver;
  std::shared_ptr<vz::ui::Responder> next = receiver->nextResponder();
  while (next && next->isView()) next = next->nextResponder();
  return next;
}

void installStatusBarOverrides() {
  vz::ui::ViewController::setStatusBarHiddenAnswer("CTStageViewController", [] {
    vz::log("Asking CTStageViewController for status bar");
    return true;
  });
  vz::ui::ViewController::setStatusBarHiddenAnswer("CTStandaloneViewController", [] {
    vz::log("Asking CTStandaloneViewController for status bar");
    return true;
  });
}

}  // namespace uiviewext
