/*
 * Answers that the status bar is hidden, logging each request.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/VideoController.h"

#include "platform/log.h"

bool VideoController::prefersStatusBarHiddenDefault() const {
  vz::log("Asking VideoController for status bar");
  return true;
}
