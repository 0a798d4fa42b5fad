// The on-demand chapter loader, one area of BinkController: the chapters'
// download priorities, the queue, one request at a time, the rush chapter,
// the progress answers and the alerts. Chapter keys are the chapter number as
// "%i", the resource tag "C%i"; valid chapters are 1 to 18.
//
// Thread: main thread only, like its controller. A request's completion runs
// on the service's thread and only hands over to the main queue, where the
// controller's chapterRequestFinished reaches requestFinished (dropped once
// the controller is gone).
//
// Ownership: its BinkController owns it by value and composes it; the loader
// reads from its owner the position of the current game
// (currentChapterPosition), the network's reachability and LoadLog. It keeps
// every fetched request (so the chapter stays available) for its whole life.
//
// Switch: off as created (setEnabled turns it on where the host has an
// on-demand service); while off, isChapterLoaded answers 2 and only the rush
// chapter changes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class BinkController;
namespace vz::odr {
class ResourceRequest;
struct Error;
}  // namespace vz::odr
namespace vz::ui {
class ViewController;
}

class ChapterLoader {
 public:
  explicit ChapterLoader(BinkController& owner) : owner_(owner) {}
  ChapterLoader(const ChapterLoader&) = delete;
  ChapterLoader& operator=(const ChapterLoader&) = delete;

  // --- Operations ---------------------------------------------------------
  void setEnabled(bool on) { onDemandEnabled_ = on; }
  // Every chapter at the starting priority 0.3 (setVideoSuffix's step).
  void setInitialPriorities();
  // The planning: re-weighs every chapter, rebuilds the queue, starts the next fetch.
  void loadAllProfiles();
  void waitingForChapter(int32_t chapter);
  // 2 present; -1 absent, nothing downloading; 0..0.5 waiting behind another
  // chapter's download; 0.5..1 downloading after having waited; 0..1 downloading.
  double isChapterLoaded(int32_t chapter);
  void requireAllChapters();
  void increaseFromProfileAt(int32_t chapter, double mult);
  void increaseChapterPriority(int32_t chapter, double by);
  void startLoadingChapters();
  void loadNextChapter();
  static std::set<std::string> getTagsForChapter(int32_t chapter);
  void unloadUnusedChapters();
  // The main-queue half of a request's completion (error: the fetch failed).
  void requestFinished(const std::string& key, int32_t chapter,
                       const std::shared_ptr<vz::odr::ResourceRequest>& request,
                       const std::shared_ptr<vz::ui::ViewController>& root, const std::optional<vz::odr::Error>& error);

  // --- Accessors ----------------------------------------------------------
  bool onDemandEnabled() const { return onDemandEnabled_; }
  // Stored rounded to single precision; the rush value 1.0 as is.
  const std::map<std::string, double>& chapterPriorities() const { return chapterPriorities_; }
  // The queue in ascending priority (the next chapter last); none when it ran empty.
  const std::optional<std::vector<std::string>>& chapterLoading() const { return chapterLoading_; }
  bool isFetched(int32_t chapter) const;
  // The request in flight, or null.
  const std::shared_ptr<vz::odr::ResourceRequest>& loadingNow() const { return loadingNow_; }
  int32_t rushChapter() const { return rushChapter_; }
  bool doesRequireAllChapters() const { return doesRequireAllChapters_; }
  const std::optional<std::string>& loadingWrongChapter() const { return loadingWrongChapter_; }
  // Failed fetches in a row: the retry of the same chapter waits retryDelay()
  // on the host's clock (1 s, doubling, at most 30 s).
  int failures() const { return chapterFailures_; }
  double retryDelay() const;

 private:
  BinkController& owner_;
  bool onDemandEnabled_ = false;
  std::map<std::string, std::shared_ptr<vz::odr::ResourceRequest>> chapterReqsDone_;
  std::map<std::string, double> chapterPriorities_;
  std::optional<std::vector<std::string>> chapterLoading_;  // none vs an empty queue
  std::shared_ptr<vz::odr::ResourceRequest> loadingNow_;
  int32_t rushChapter_ = 0;
  bool doesRequireAllChapters_ = false;
  std::optional<std::string> loadingWrongChapter_;
  int chapterFailures_ = 0;
};
