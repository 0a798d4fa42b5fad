#include "VuvaZIV/ios/VuvaZIVIosExtension/DeviceAlert.h"

#include "platform/log.h"

namespace vzext {

// STAND-IN: alerts and the bundle's string table arrive with the alerts layer;
// until then the alert is logged and keys stand for their texts.
void showContinueAlert(const std::string& title, const std::string& message) {
  vz::log("alert: %s / %s [%s]", title.c_str(), message.c_str(), localized("Continue").c_str());
}

std::string localized(const std::string& key) { return key; }

}  // namespace vzext
