// The device services' one-button alert (UIAlertView with no delegate and a
// "Continue" button) and their localised texts. Main thread.
#pragma once
#include <string>

namespace vzext {

// Shows an alert with `title`, `message` and one button titled with the
// localised text for "Continue", over the key window.
void showContinueAlert(const std::string& title, const std::string& message);

// The main bundle's localised text for `key` (the key itself when missing).
std::string localized(const std::string& key);

}  // namespace vzext
