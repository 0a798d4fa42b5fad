#include "VuvaZIV/ios/VuvaZIVIosExtension/DeviceAlert.h"

#include "platform/bundle/localized_strings.h"
#include "platform/log.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"

namespace vzext {

void showContinueAlert(const std::string& title, const std::string& message) {
  auto alert = vz::ui::AlertController::create(title, message, vz::ui::AlertController::Style::Alert);
  alert->addAction({localized("Continue"), vz::ui::AlertAction::Style::Cancel, nullptr});
  // An alert view shows over whatever is presented: present it from the top of the chain.
  auto window = vz::ui::Application::shared().keyWindow();
  std::shared_ptr<vz::ui::ViewController> top = window ? window->rootViewController() : nullptr;
  while (top && top->presentedViewController()) top = top->presentedViewController();
  if (!top) {
    vz::log("alert not shown (no key window): %s", title.c_str());
    return;
  }
  top->presentViewController(alert, true);
}

std::string localized(const std::string& key) { return vz::localizedString(key); }

}  // namespace vzext
