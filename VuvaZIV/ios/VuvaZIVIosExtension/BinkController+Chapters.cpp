// The on-demand chapter loader (ChapterLoader.h) and BinkController's entry
// points into it. Switched on when the host has an on-demand resource
// service: a chapters base URL from its --chapters option or from the
// bundle's Info.plist.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "VuvaZIV/ios/VuvaZIVIosExtension/ChapterLoader.h"

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/Reachability/Reachability.h"
#include "platform/bundle/localized_strings.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/odr/odr.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"

namespace {

// Chapters run from 1 to this number. It also sets the size of the ordering bonus in
// increaseChapterPriority.
constexpr int kLastChapter = 18;
constexpr double kRetryFirstDelay = 1.0;
constexpr double kRetryLongestDelay = 30.0;

std::string chapterKey(int32_t chapter) {
  char key[16];
  std::snprintf(key, sizeof key, "%i", chapter);
  return key;
}

// The key's number as intValue reads it (leading digits; 0 when none).
int32_t chapterNumber(const std::string& key) { return static_cast<int32_t>(std::atoi(key.c_str())); }

// Rounds to float precision and widens again, so stored priorities hold float values: 0.3 becomes
// 0.30000001192092896.
double single(double v) { return static_cast<double>(static_cast<float>(v)); }

std::shared_ptr<vz::ui::ViewController> keyRootViewController() {
  std::shared_ptr<vz::ui::Window> window = vz::ui::Application::shared().keyWindow();
  return window ? window->rootViewController() : nullptr;
}

void presentContinueAlert(const std::shared_ptr<vz::ui::ViewController>& root, const std::string& title,
                          const std::string& message) {
  auto alert = vz::ui::AlertController::create(title, message, vz::ui::AlertController::Style::Alert);
  alert->addAction({vz::localizedString("Continue"), vz::ui::AlertAction::Style::Cancel, nullptr});
  root->presentViewController(alert, true);
}

}  // namespace

// Doubles the wait with each failure in a row: 1, 2, 4, 8 and 16 seconds, then 30, since the sixth
// would be 32. The exponent stops at 16 so that a long run of failures cannot make the power grow
// without bound.
double ChapterLoader::retryDelay() const {
  if (chapterFailures_ <= 0) return 0;
  return std::min(kRetryLongestDelay, kRetryFirstDelay * std::ldexp(1.0, std::min(chapterFailures_ - 1, 16)));
}

// Adds the raise plus a small bonus that favours earlier chapters, 0.017 for chapter 1 down to 0
// for chapter 18. The bonus is added on each call, so chapter 5 at 0.3 raised by 0.2 becomes
// 0.513. The sum is capped at 0.8 plus the bonus, which keeps the chapter order even among capped
// entries.
void ChapterLoader::increaseChapterPriority(int32_t chapter, double by) {
  if (chapter > kLastChapter) return;
  const std::string key = chapterKey(chapter);
  auto it = chapterPriorities_.find(key);
  const double old = it == chapterPriorities_.end() ? 0.0 : it->second;
  const double bonus = (kLastChapter - chapter) * 0.001;
  double raised = bonus + old + by;
  if (raised > 0.8) raised = bonus + 0.8;
  chapterPriorities_[key] = single(raised);
}

// Raises a chapter most and the three after it less, so what the player reaches next is fetched
// early. With a mult of 2.1 the raises are 0.42, 0.252, 0.231 and 0.21. Near the end the excess is
// dropped by increaseChapterPriority: from chapter 17, just 17 and 18 are raised.
void ChapterLoader::increaseFromProfileAt(int32_t chapter, double mult) {
  increaseChapterPriority(chapter, 0.2 * mult);
  increaseChapterPriority(chapter + 1, 0.12 * mult);
  increaseChapterPriority(chapter + 2, 0.11 * mult);
  increaseChapterPriority(chapter + 3, 0.1 * mult);
}

// Rebuilds the priorities from scratch and replaces the fetch queue. With the current position at
// chapter 3 and no saved profiles, chapter 3 goes from 0.3 to 0.315 with its first bonus, then to
// 0.75, while chapter 4 ends at 0.58.
void ChapterLoader::loadAllProfiles() {
  if (!onDemandEnabled_) return;
  owner_.LoadLog("Load All Profiles");
  // Without this reset, raises from earlier calls would pile up until the chapters sat at the cap.
  // It touches existing entries; the loop below creates missing ones and, with a raise of 0, adds
  // the bonus that orders them.
  for (auto& [key, priority] : chapterPriorities_) priority = single(0.3);
  for (int c = 1; c <= kLastChapter; ++c) increaseChapterPriority(c, 0);
  if (doesRequireAllChapters_) {
    // A raise of 0.8 on top of 0.3 takes each chapter to its cap, so they are ordered by number
    // alone, from 0.817 for chapter 1 to 0.8 for chapter 18.
    for (int c = 1; c <= kLastChapter; ++c) increaseChapterPriority(c, 0.8);
  } else {
    vz::log("Profile: 0 on %i", owner_.profiles().currentChapterPosition());
    increaseFromProfileAt(owner_.profiles().currentChapterPosition(), 2.1);
    std::set<int64_t> raised;
    vz::UserDefaults& defaults = vz::UserDefaults::standard();
    for (int i = 1; i <= 4; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "profile_%i", i);
      std::optional<vz::plist::Dictionary> record = defaults.dictionaryForKey(name);
      if (!record) continue;
      auto chapter = record->find("chapter");
      if (chapter == record->end() || chapter->second.isNone()) continue;
      const int64_t number = chapter->second.asInteger();
      // Several profiles at the same chapter raise it once.
      if (raised.insert(number).second) increaseChapterPriority(static_cast<int32_t>(number), 0.2);
    }
  }
  // 1.0 lies above the highest cap, 0.817, so the rushed chapter sorts last and is popped first.
  if (rushChapter_ >= 1 && rushChapter_ <= kLastChapter - 1) chapterPriorities_[chapterKey(rushChapter_)] = 1.0;

  std::vector<std::string> keys;
  for (const auto& [key, priority] : chapterPriorities_) keys.push_back(key);
  // Ascending, because loadNextChapter takes from the back. Equal priorities keep the map's text
  // order, in which "10" comes before "2".
  std::stable_sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
    return chapterPriorities_[a] < chapterPriorities_[b];
  });
  char line[96];
  for (const std::string& key : keys) {
    std::snprintf(line, sizeof line, "Chapter %s priority:%f", key.c_str(), chapterPriorities_[key]);
    owner_.LoadLog(line);
  }
  // Chapters already fetched are queued too and skipped when popped. A request in flight is not
  // cancelled: startLoadingChapters then does nothing, and the new queue is taken up when that
  // request finishes.
  chapterLoading_ = std::move(keys);
  unloadUnusedChapters();
  startLoadingChapters();
}

void ChapterLoader::startLoadingChapters() {
  // Keeps to one request at a time. loadNextChapter does not test loadingNow_ itself, so outside
  // callers should come through here.
  if (onDemandEnabled_ && !loadingNow_) loadNextChapter();
}

void ChapterLoader::loadNextChapter() {
  if (!onDemandEnabled_) return;
  // Each skipped entry goes on to the next (step 9 of the fetch), as a loop.
  while (chapterLoading_) {
    if (chapterLoading_->empty()) {
      owner_.LoadLog("Finished loading all");
      // An empty optional means that no queue is active; later calls return at once until
      // loadAllProfiles fills it again or a failed fetch puts its chapter back.
      chapterLoading_.reset();
      return;
    }
    const std::string key = chapterLoading_->back();
    chapterLoading_->pop_back();
    owner_.LoadLog("Individually Loading next chapter: " + key);
    const int32_t chapter = chapterNumber(key);
    // chapterNumber gives 0 for a key without leading digits, so such a key is dropped here along
    // with numbers out of range.
    if (chapter < 1 || chapter > kLastChapter) continue;
    auto found = chapterPriorities_.find(key);
    const double priority = found == chapterPriorities_.end() ? 0.0 : found->second;
    if (!doesRequireAllChapters_ && priority < 0.1) continue;
    if (chapterReqsDone_.count(key)) {
      vz::log("Already loaded:%s", key.c_str());
      continue;
    }

    auto request = std::make_shared<vz::odr::ResourceRequest>(getTagsForChapter(chapter));
    // Set before the request begins, so that startLoadingChapters sees it as busy and
    // isChapterLoaded can read its progress.
    loadingNow_ = request;
    request->setLoadingPriority(priority);
    if (doesRequireAllChapters_) request->setLoadingPriority(vz::odr::kLoadingPriorityUrgent);
    if (chapter == rushChapter_) {
      vz::log("RUSHING chapter");
      request->setLoadingPriority(vz::odr::kLoadingPriorityUrgent);
    }

    std::shared_ptr<vz::ui::ViewController> root = keyRootViewController();
    const Reachability* net = owner_.reachability();
    // The alert only informs: the request is begun all the same, and a failure goes through the
    // retry path. A missing reachability object counts as no connection.
    if (root && (!net || net->currentReachabilityStatus() == Reachability::NotReachable)) {
      presentContinueAlert(root, "Connection error.",
                           "Could not connect to the App store. Please check your internet connection and try again.");
    }
    // The service calls back on a thread of its own: hand over to the main queue.
    // The completion is kept by the request, so it holds the request weakly
    // (the backend holds it while fetching): a request dropped unfinished is freed.
    std::weak_ptr<vz::odr::ResourceRequest> weakRequest = request;
    request->beginAccessingResources([weak = owner_.weakSelf(), key, chapter, weakRequest,
                                      root](std::optional<vz::odr::Error> error) {
      auto request = weakRequest.lock();
      if (!request) return;
      vz::dispatch::async([weak, key, chapter, request, root, error] {
        if (auto self = weak.lock()) self->chapterRequestFinished(key, chapter, request, root, error);
      });
    });
    return;
  }
}

// Ends one fetch, on the main queue. A failure requeues the chapter and waits; a success records
// the request and moves straight on to the next chapter.
void ChapterLoader::requestFinished(const std::string& key, int32_t chapter,
                                    const std::shared_ptr<vz::odr::ResourceRequest>& request,
                                    const std::shared_ptr<vz::ui::ViewController>& root,
                                    const std::optional<vz::odr::Error>& error) {
  if (error) {
    vz::log("On-Demand Error: %s (%s)", error->description.c_str(), error->failureReason.c_str());
    if (root) {
      const std::string reason = error->failureReason.empty()
                                     ? vz::localizedString("Please check your internet connection and try again.")
                                     : error->failureReason;
      presentContinueAlert(root, "Error Downloading Scene", error->description + ". " + reason);
    }
    // The same chapter is the next one tried, after a short wait on the host's
    // clock so that a server that is down is not asked in a tight loop.
    if (!chapterLoading_) chapterLoading_.emplace();
    // The back of the queue is the next to be popped. If loadAllProfiles replaces the queue during
    // the wait, it also starts loading at once, and the timer then finds a request in flight and
    // does nothing.
    chapterLoading_->push_back(key);
    // Has to be cleared before the timer fires, or startLoadingChapters would take the failed
    // request for one still running. The comparison leaves a newer request alone.
    if (loadingNow_ == request) loadingNow_.reset();
    ++chapterFailures_;
    const double delay = retryDelay();
    vz::log("Retrying chapter %s in %g s", key.c_str(), delay);
    vz::dispatch::after(delay, [weak = owner_.weakSelf()] {
      if (auto self = weak.lock()) self->startLoadingChapters();
    });
    return;
  }
  // The rush ends on success only; after a failure the mark stays, so the retry is urgent again.
  if (chapter == rushChapter_) {
    vz::log("done RUSHING chapter");
    rushChapter_ = 0;
  }
  owner_.LoadLog("Done loading: " + key);
  // An entry here is what makes isChapterLoaded answer 2 and loadNextChapter pass over the
  // chapter.
  chapterReqsDone_[key] = request;
  if (loadingNow_ == request) loadingNow_.reset();
  chapterFailures_ = 0;
  unloadUnusedChapters();
  loadNextChapter();
}

void ChapterLoader::waitingForChapter(int32_t chapter) {
  // Repeated calls for the same chapter stop here, so a caller that polls does not rebuild the
  // queue each time.
  if (chapter == rushChapter_) return;
  rushChapter_ = chapter;
  loadAllProfiles();
  // The request in flight may be for another chapter. It is hurried too, since the rushed chapter
  // cannot start until it ends.
  if (loadingNow_) loadingNow_->setLoadingPriority(vz::odr::kLoadingPriorityUrgent);
}

// Answers 2 when the chapter is there or on-demand loading is off, -1 when nothing is being
// fetched, and otherwise a progress fraction.
double ChapterLoader::isChapterLoaded(int32_t chapter) {
  if (!onDemandEnabled_) return 2;
  const std::string key = chapterKey(chapter);
  if (chapterReqsDone_.count(key)) return 2;
  if (!loadingNow_) return -1;
  char tag[16];
  std::snprintf(tag, sizeof tag, "C%i", chapter);
  const double fraction = loadingNow_->fractionCompleted();
  if (loadingNow_->tags().count(tag)) {
    // Keeps the progress from falling back when the fetch moves from another chapter to this one.
    // Another chapter at 0.6 reads as 0.3; once this chapter is fetching, 0.2 of it reads as 0.6.
    if (loadingWrongChapter_ == key) return 0.5 + 0.5 * fraction;
    return fraction;
  }
  loadingWrongChapter_ = key;
  return 0.5 * fraction;
}

void ChapterLoader::requireAllChapters() {
  if (!onDemandEnabled_) return;
  owner_.LoadLog("Requiring all chapters");
  // From here on loadNextChapter ignores the 0.1 threshold and asks for each chapter with urgent
  // priority.
  doesRequireAllChapters_ = true;
  loadAllProfiles();
}

// One tag per chapter, such as "C7" for chapter 7. isChapterLoaded builds the same text to
// recognise the request in flight, so the two formats must stay alike.
std::set<std::string> ChapterLoader::getTagsForChapter(int32_t chapter) {
  if (chapter > kLastChapter) return {};
  char tag[16];
  std::snprintf(tag, sizeof tag, "C%i", chapter);
  return {tag};
}

// Fetched chapters stay available for the controller's lifetime.
void ChapterLoader::unloadUnusedChapters() {}

// Overwrites whatever priorities were there. setVideoSuffix runs it just before loadAllProfiles,
// which then ranks the chapters.
void ChapterLoader::setInitialPriorities() {
  for (int chapter = 1; chapter <= kLastChapter; ++chapter)
    // Kept on purpose: a float 0.3 widened (0.30000001192092896), not the double 0.3.
    chapterPriorities_[chapterKey(chapter)] = static_cast<double>(0.3f);
}

// Tells of real fetches alone: with on-demand loading off it can be false where isChapterLoaded
// answers 2.
bool ChapterLoader::isFetched(int32_t chapter) const { return chapterReqsDone_.count(chapterKey(chapter)) != 0; }

// --- BinkController's entry points ------------------------------------------

void BinkController::loadAllProfiles() { chapters_.loadAllProfiles(); }
void BinkController::waitingForChapter(int32_t chapter) { chapters_.waitingForChapter(chapter); }
double BinkController::isChapterLoaded(int32_t chapter) { return chapters_.isChapterLoaded(chapter); }
void BinkController::requireAllChapters() { chapters_.requireAllChapters(); }
void BinkController::increaseFromProfileAt(int32_t chapter, double mult) {
  chapters_.increaseFromProfileAt(chapter, mult);
}
void BinkController::increaseChapterPriority(int32_t chapter, double by) {
  chapters_.increaseChapterPriority(chapter, by);
}
// Also the target of the retry timer, which reaches the loader through a weak pointer to the
// controller and so does nothing once the controller is gone.
void BinkController::startLoadingChapters() { chapters_.startLoadingChapters(); }
void BinkController::loadNextChapter() { chapters_.loadNextChapter(); }
std::set<std::string> BinkController::getTagsForChapter(int32_t chapter) {
  return ChapterLoader::getTagsForChapter(chapter);
}
void BinkController::unloadUnusedChapters() { chapters_.unloadUnusedChapters(); }
// The fetch's completion comes in here, on the main queue, because the weak pointer it holds is
// the controller's.
void BinkController::chapterRequestFinished(const std::string& key, int32_t chapter,
                                            const std::shared_ptr<vz::odr::ResourceRequest>& request,
                                            const std::shared_ptr<vz::ui::ViewController>& root,
                                            const std::optional<vz::odr::Error>& error) {
  chapters_.requestFinished(key, chapter, request, root, error);
}
