#include "VuvaZIV/ios/VuvaZIVIosExtension/DeviceAlert.h"

#include "platform/bundle/localized_strings.h"
#include "platform/log.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"

namespace vzext {

void showContinueAlert(const std::string& title, const std::string& message) {
  auto alert = vz::ui::AlertController::create(title, message, vz::ui::AlertController::Style::Alert);
  alert->addAction({localized("Continue"), vz::ui::AlertAction::Style::Cancel, nullptr});
  // An alert view is a window of its own over whatever is presented, and occupies no controller.
  if (!vz::ui::Application::shared().keyWindow()) {
    vz::log("alert not shown (no key window): %s", title.c_str());
    return;
  }
  vz::ui::showInAlertWindow(std::move(alert));
}

std::string localized(const std::string& key) { return vz::localizedString(key); }

}  // namespace vzext
