// On-demand chapter loader of BinkController. The loader is created switched
// off (onDemandEnabled is never set), so only the switched-off answers are
// given here; the planning and fetching land with the chapter-streaming work.
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"

#include <cstdio>

void BinkController::loadAllProfiles() {
  if (!onDemandEnabled) return;
}

void BinkController::waitingForChapter(int32_t chapter) {
  if (chapter == rushChapter) return;
  rushChapter = chapter;
  loadAllProfiles();
}

double BinkController::isChapterLoaded(int32_t) {
  if (!onDemandEnabled) return 2;
  return -1;
}

void BinkController::requireAllChapters() {
  if (!onDemandEnabled) return;
}

void BinkController::increaseFromProfileAt(int32_t, double) {}

void BinkController::increaseChapterPriority(int32_t, double) {}

void BinkController::startLoadingChapters() {
  if (!onDemandEnabled) return;
}

void BinkController::loadNextChapter() {
  if (!onDemandEnabled) return;
}

std::set<std::string> BinkController::getTagsForChapter(int32_t chapter) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "C%i", chapter);
  return {tag};
}

void BinkController::unloadUnusedChapters() {}
