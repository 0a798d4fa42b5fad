#include "VuvaZIV/ios/VuvaZIVIosExtension/UIViewExt.h"

#include "platform/log.h"
#include "platform/ui/view_controller.h"

namespace uiviewext {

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
