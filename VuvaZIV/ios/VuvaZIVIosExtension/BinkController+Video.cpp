// Video controller operations of BinkController. Placeholder bodies that give
// the results of a controller without a renderer; the video work replaces them.
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"

int BinkController::initBink() { return 1; }

void BinkController::setVideoSuffix(const std::string&) {}

int BinkController::loadVideo(const std::string&, const std::string&) { return 1; }

int BinkController::loadDualVideo(const std::string&, const std::string&) { return 1; }

void BinkController::toggleDual(int32_t which) { dualVideoOn = which; }

bool BinkController::nextFrame() { return false; }

bool BinkController::gotoFrame(int32_t) { return false; }

int32_t BinkController::getTotalFrames() { return 0; }

void BinkController::debugCheckBuffers() {}

bool BinkController::fitTextureSet(BINKTEXTURESET&, bool&, BINK*) { return false; }
