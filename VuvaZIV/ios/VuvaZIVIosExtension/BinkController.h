// BinkController: the one native object behind the extension's object context.
//
// Thread: every operation runs on the host's main thread, with the host's GL
// context current; none is safe to call from another thread. Completions of
// platform services move to the main queue before they touch this object.
//
// Ownership: the object context holds one shared reference (taken by
// "icInitialise", given up by the context finalizer). Work queued for later
// (main-queue steps, notification observers) holds a weak reference from
// weakSelf(), or from the area that queued it, so a finalized controller is
// never touched. The controller owns every handle, texture set, view and
// service object it creates; it releases one of its own only when it replaces
// it, and its destruction closes the video handles (VideoPair) and deletes no
// GL texture (the process ends with it).
//
// The controller is composed of areas, each an object that owns its state and
// states its contract in its header; the controller keeps the operations as
// entry points and reads of each area's state through its accessor:
//   VideoPair          the video controller (initBink, loadVideo, nextFrame...)
//   DrawRegion         the draw rectangle and the focus markers
//   FirstScreenViews   the first screen and the loading indicator
//   Screenshots, ScreenRecording, MoviePlayback, ImageLoader, Achievements
//                      the device services
// The entry points are implemented one file per area:
//   BinkController.cpp             creation, settings, view lookups, restart
//   BinkController+Video.cpp       video controller
//   BinkController+Draw.cpp        draw region, focus and the global alpha
//   BinkController+FirstScreen.cpp first screen and loading indicator
//   BinkController+Chapters.cpp    on-demand chapter loader (the area ChapterLoader.h)
//   ProfileStore.h (.cpp, +Cloud.cpp) profile store and cloud synchronisation, an area of its own
//   BinkController+Achievements.cpp, +Screenshots.cpp, +Recording.cpp,
//   +Movies.cpp, +Images.cpp       device services
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VuvaZIV/ios/VuvaZIVIosExtension/Achievements.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/ChapterLoader.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/DrawRegion.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/FirstScreenViews.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/ImageLoader.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/MoviePlayback.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/ProfileStore.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/ScreenRecording.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/Screenshots.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/VideoPair.h"
#include "host/fre.h"
#include "platform/notify/notify.h"

namespace vz::ui {
class View;
class Image;
class ViewController;
}  // namespace vz::ui

namespace vz::odr {
class ResourceRequest;
struct Error;
}

class Reachability;
using vz::games::Achievement;

using ViewRef = std::shared_ptr<vz::ui::View>;

class BinkController : public std::enable_shared_from_this<BinkController> {
 public:
  // --- Lifecycle, settings and view lookups -------------------------------

  // Creates the controller for an object context: reads the settings, clears
  // the profiles when asked or in the demo edition, starts the cloud merge,
  // the reachability notifier and the fixed views. Null when it cannot be
  // created.
  static std::shared_ptr<BinkController> create(FREContext context);
  ~BinkController();
  BinkController(const BinkController&) = delete;
  BinkController& operator=(const BinkController&) = delete;

  std::weak_ptr<BinkController> weakSelf() { return weak_from_this(); }

  // Controllers alive in the process (each context holds at most one).
  static int liveInstances();

  // The host's stage view ("CTStageView" under the key window), cached in
  // foundStage after the first hit; a failed search is repeated next time.
  ViewRef getStage();
  // The cache of getStage and getVideo, without a search.
  const ViewRef& foundStage() const { return foundStage_; }
  // The video-view lookup; shares the cache with getStage, so in effect the
  // stage view.
  ViewRef getVideo();
  // Depth-first search from `view` (itself first, then subviews back to
  // front) for the class name "CTStandaloneView". Uncached.
  static ViewRef findCTStandaloneView(const ViewRef& view);
  // Puts the stage view back into the root view, in front of its subviews.
  void restart();

  // Settings read from the standard user defaults (absent reads as false).
  static bool settingClearSaves();
  static bool settingOffICloud();
  static bool settingOffLocal();
  // The bundle identifier contains "demo" (case-sensitive).
  static bool isDemoEdition();

  // --- Video controller -----------------------------------------------------
  // 0 ready; 1 already initialised or the shaders cannot be built.
  int initBink();
  void setVideoSuffix(const std::string& suffix);
  // 0 done (also a delayed open or a missing asset), 1 cannot open, 2 no textures.
  int loadVideo(const std::string& name, const std::string& directory);
  int loadDualVideo(const std::string& name, const std::string& directory);
  void toggleDual(int32_t which);
  bool nextFrame();
  bool gotoFrame(int32_t frame);
  int32_t getTotalFrames();
  void _debugCheckBuffers();  // kept on purpose: the operation's own name, underscore included
  const VideoPair& video() const { return video_; }

  // --- Draw region, focus and alpha ----------------------------------------
  void setDraw(float x0, float y0, float x1, float y1);
  void draw();
  // Kept on purpose: the keyword order is title, then y before x, width, height.
  void focusAdd(const std::string& title, float y, float x, float w, float h);
  void focusClear();
  // Fades the root view, the movie views and the remote's control view; the
  // loading indicator comes and goes with it.
  void setGlobalAlpha(double alpha);
  const DrawRegion& drawRegion() const { return drawRegion_; }

  // --- First screen and loading indicator ----------------------------------
  void startFirstScreen();
  void stopFirstScreen();
  void endFirstScreen();
  void shouldShowLoadingCircle(bool show);
  void addLoadingCircle();
  static void runSpinAnimationOnView(const ViewRef& view, double duration, double rotations, float repeatCount);
  const FirstScreenViews& firstScreenViews() const { return firstScreenViews_; }

  // --- On-demand chapter loader (ChapterLoader.h) ---------------------------
  // The entry points; the loader owns the state and answers for it.
  ChapterLoader& chapters() { return chapters_; }
  const ChapterLoader& chapters() const { return chapters_; }
  void loadAllProfiles();
  void waitingForChapter(int32_t chapter);
  // 2 present; -1 absent, nothing downloading; 0..1 download progress.
  double isChapterLoaded(int32_t chapter);
  void requireAllChapters();
  void increaseFromProfileAt(int32_t chapter, double mult);
  void increaseChapterPriority(int32_t chapter, double by);
  void startLoadingChapters();
  void loadNextChapter();
  std::set<std::string> getTagsForChapter(int32_t chapter);
  void unloadUnusedChapters();
  // The main-queue half of a request's completion.
  void chapterRequestFinished(const std::string& key, int32_t chapter,
                              const std::shared_ptr<vz::odr::ResourceRequest>& request,
                              const std::shared_ptr<vz::ui::ViewController>& root,
                              const std::optional<vz::odr::Error>& error);

  // --- Profile store and cloud synchronisation (the area: ProfileStore.h) ----
  bool setProfile(int32_t profile, int32_t pos) { return profiles_.setProfile(profile, pos); }
  void forceProfile(int32_t profile, int32_t chapter) { profiles_.forceProfile(profile, chapter); }
  void doSave(int32_t profile, int32_t chapter, const std::string& data) { profiles_.doSave(profile, chapter, data); }
  std::optional<std::string> getResumeData(int32_t profile, int32_t chapter) {
    return profiles_.getResumeData(profile, chapter);
  }
  int32_t getProfileChapter(int32_t profile) { return profiles_.getProfileChapter(profile); }
  bool getProfileManualTip(int32_t profile) { return profiles_.getProfileManualTip(profile); }
  void setProfileManualTip(int32_t profile, int32_t tip) { profiles_.setProfileManualTip(profile, tip); }
  void setSelectedProfile(int32_t profile) { profiles_.setSelectedProfile(profile); }
  // Erases the four profiles; sets "clear_saves" back to false.
  void clearProfiles() { profiles_.clearProfiles(); }
  void LoadLog(const std::string& text);
  void syncCloudData() { profiles_.syncCloudData(); }
  // Observer of the cloud store's external-change notification.
  void updateKVStoreItems() { profiles_.updateKVStoreItems(); }
  // "shouldShowRate": true once per player. `controller` may be null (no merge then).
  static bool shouldShowRate(BinkController* controller) {
    return ProfileStore::shouldShowRate(controller ? &controller->profiles_ : nullptr);
  }
  ProfileStore& profiles() { return profiles_; }
  const ProfileStore& profiles() const { return profiles_; }

  // --- Achievements ---------------------------------------------------------
  void authenticateLocalUser();
  void submitAchievement(const std::string& identifier);
  void showAchievements();
  void gameCenterViewControllerDidFinish(const std::shared_ptr<vz::ui::ViewController>& controller);
  const Achievements& achievements() const { return *achievements_; }
  // Achievement cache (an atomic property: guarded by its own lock).
  std::map<std::string, std::shared_ptr<Achievement>> earnedAchievementCache() const;
  void setEarnedAchievementCache(std::map<std::string, std::shared_ptr<Achievement>> cache);

  // --- Screenshots and sharing ----------------------------------------------
  void takeScreenshot(double scale);
  void cancelScreenshot();
  void downloadScreenshot();
  void shareScreenshotAt(double x, double y);
  std::shared_ptr<const vz::ui::Image> drawGlToImage();
  const Screenshots& screenshots() const { return *screenshots_; }

  // --- Screen recording -----------------------------------------------------
  void startRecord();
  void stopRecord();
  bool isInRecordingMenu() const { return recording_->isInRecordingMenu(); }
  void setIsInRecordingMenu(bool on) { recording_->setIsInRecordingMenu(on); }
  void previewControllerDidFinish(const std::shared_ptr<vz::ui::ViewController>& preview);
  // "isCurrentlyRecording": `controller` may be null (the recorder alone answers).
  static bool isCurrentlyRecording(BinkController* controller);
  // "isRecordingAvailable" (static context).
  static bool isRecordingAvailable();
  const ScreenRecording& recording() const { return *recording_; }

  // --- Movie playback -------------------------------------------------------
  void playAV(const std::string& name, double uiScale);
  void setShowVideoHome(bool show);
  void stopAV();
  static std::shared_ptr<const vz::ui::Image> imageWithImage(const std::shared_ptr<const vz::ui::Image>& image,
                                                             double width, double height);
  const MoviePlayback& movies() const { return *movies_; }

  // --- Image loading for the host -------------------------------------------
  void loadImageFor(const std::string& name);
  std::shared_ptr<LoadedImage> getLoadedImageInfo(const std::string& name);
  void deleteLoadedImageInfo(const std::string& name);
  const ImageLoader& images() const { return *images_; }

  // --- Network reachability -------------------------------------------------
  Reachability* reachability() const { return reachability_.get(); }
  void setReachability(std::unique_ptr<Reachability> r);

  // The object context the controller was made for (it receives the status events).
  FREContext context() const { return context_; }

 private:
  BinkController();
  bool init(FREContext ctx);

  FREContext context_ = nullptr;
  ViewRef foundStage_;
  ChapterLoader chapters_{*this};
  std::unique_ptr<Reachability> reachability_;
  ProfileStore profiles_{[this] { loadAllProfiles(); }};

  // The areas. The ones that queue work for later are shared, so that the
  // work holds them weakly; all are made by init and live as long as the
  // controller.
  VideoPair video_;
  DrawRegion drawRegion_;
  FirstScreenViews firstScreenViews_;
  std::shared_ptr<MoviePlayback> movies_;
  std::shared_ptr<Screenshots> screenshots_;
  std::shared_ptr<ScreenRecording> recording_;
  std::shared_ptr<ImageLoader> images_;
  std::shared_ptr<Achievements> achievements_;
};
