// BinkController: the one native object behind the extension's object context.
//
// Thread: every operation runs on the host's main thread, with the host's GL
// context current; none is safe to call from another thread. Completions of
// platform services move to the main queue before they touch this object.
//
// Ownership: the object context holds one shared reference (taken by
// "icInitialise", given up by the context finalizer). Work queued for later
// (main-queue steps, notification observers) holds a weak reference from
// weakSelf(), so a finalized controller is never touched. The controller owns
// every handle, texture set, view and service object it creates; it releases
// one of its own only when it replaces it, and its destruction closes no
// decoder handle and deletes no GL texture (the process ends with it).
//
// The operations are implemented one file per area:
//   BinkController.cpp             creation, settings, view lookups, restart
//   BinkController+Video.cpp       video controller (initBink, loadVideo, nextFrame...)
//   BinkController+Draw.cpp        draw rectangle, focus markers, global alpha
//   BinkController+FirstScreen.cpp first screen and loading indicator
//   BinkController+Chapters.cpp    on-demand chapter loader
//   ProfileStore.h (.cpp, +Cloud.cpp) profile store and cloud synchronisation, an area of its own
//   BinkController+Achievements.cpp, +Screenshots.cpp, +Recording.cpp,
//   +Movies.cpp, +Images.cpp       device services
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VuvaZIV/ios/VuvaZIVIosExtension/ImageHelper.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/ProfileStore.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/gltextures.h"
#include "decoder/bink.h"
#include "host/fre.h"
#include "platform/notify/notify.h"

namespace vz::ui {
class View;
class ImageView;
class Button;
class Image;
class Layer;
class ViewController;
}  // namespace vz::ui

namespace vz {
class DataAsset;
}
namespace vz::media {
class AudioPlayer;
class MoviePlayer;
class PlayerLayer;
}
namespace vz::odr {
class ResourceRequest;
struct Error;
}

class Reachability;
class VideoController;
namespace vz::games {
class Achievement;
}
using vz::games::Achievement;

// A joined picture waiting for the scripts: premultiplied RGBA bytes, rows top
// down, 4 * width bytes per row. `pixels` empty: the record holds no data.
struct LoadedImage {
  PixelBytes pixels;
  int32_t width = 0;
  int32_t height = 0;
};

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
  // The video-view lookup; shares the cache with getStage, so in effect the
  // stage view.
  ViewRef getVideo();
  // Depth-first search from `view` (itself first, then subviews back to
  // front) for the class name "CTStandaloneView". Uncached.
  ViewRef findCTStandaloneView(const ViewRef& view);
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
  // Fits a texture set to an open handle; false when its textures cannot be made.
  bool fitTextureSet(BINKTEXTURESET& set, bool& isLoaded, BINK* bink);
  // The tail both opens share: a missing handle is 1; a set that cannot be
  // fitted closes the handle and is 2; otherwise registers the set's buffers,
  // starts decoding frame 1 and is 0.
  int startOpenedVideo(BINK*& handle, BINKTEXTURESET& set, bool& isLoaded);

  // --- Draw region, focus and alpha ----------------------------------------
  void setDraw(float x0, float y0, float x1, float y1);
  void draw();
  // Kept on purpose: the keyword order is title, then y before x, width, height.
  void focusAdd(const std::string& title, float y, float x, float w, float h);
  void focusClear();
  void setGlobalAlpha(double alpha);

  // --- First screen and loading indicator ----------------------------------
  void startFirstScreen();
  void stopFirstScreen();
  void endFirstScreen();
  void shouldShowLoadingCircle(bool show);
  void addLoadingCircle();
  void runSpinAnimationOnView(const ViewRef& view, double duration, double rotations, float repeatCount);

  // --- On-demand chapter loader ---------------------------------------------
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

  // --- Screenshots and sharing ----------------------------------------------
  void takeScreenshot(double scale);
  void cancelScreenshot();
  void downloadScreenshot();
  void shareScreenshotAt(double x, double y);
  std::shared_ptr<const vz::ui::Image> drawGlToImage();

  // --- Screen recording -----------------------------------------------------
  void startRecord();
  void stopRecord();
  bool isInRecordingMenu() const { return isInRecordingMenu_.load(); }
  void setIsInRecordingMenu(bool on) { isInRecordingMenu_.store(on); }
  void previewControllerDidFinish(const std::shared_ptr<vz::ui::ViewController>& preview);
  // "isCurrentlyRecording": `controller` may be null (the recorder alone answers).
  static bool isCurrentlyRecording(BinkController* controller);
  // "isRecordingAvailable" (static context).
  static bool isRecordingAvailable();

  // --- Movie playback -------------------------------------------------------
  void playAV(const std::string& name, double uiScale);
  void setShowVideoHome(bool show);
  void stopAV();
  std::shared_ptr<const vz::ui::Image> imageWithImage(const std::shared_ptr<const vz::ui::Image>& image, double width,
                                                double height);

  // --- Image loading for the host -------------------------------------------
  void loadImageFor(const std::string& name);
  std::shared_ptr<LoadedImage> getLoadedImageInfo(const std::string& name);
  void deleteLoadedImageInfo(const std::string& name);

  // --- Network reachability -------------------------------------------------
  Reachability* reachability() const { return reachability_.get(); }
  void setReachability(std::unique_ptr<Reachability> r);

  // Achievement cache (an atomic property: guarded by its own lock).
  std::map<std::string, std::shared_ptr<Achievement>> earnedAchievementCache() const;
  void setEarnedAchievementCache(std::map<std::string, std::shared_ptr<Achievement>> cache);

  // --- Instance variables ---------------------------------------------------
  // Public for the area files and for tests that inspect state; touched on
  // the main thread only (except the two atomics above the line).
  FREContext context = nullptr;

  std::shared_ptr<VideoController> videoController;
  ViewRef videoView;
  ViewRef videoSubView;
  ViewRef videoMenuButton;
  ViewRef foundStage;

  std::map<std::string, std::shared_ptr<LoadedImage>> imagesLoaded;
  bool didAuthGamecenter = false;

  // Chapter loader: keys are the chapter number as "%i".
  bool onDemandEnabled = false;
  std::map<std::string, std::shared_ptr<vz::odr::ResourceRequest>> chapterReqsDone;
  std::map<std::string, double> chapterPriorities;  // stored rounded to single precision, the rush value 1.0 as is
  std::optional<std::vector<std::string>> chapterLoading;  // none vs an empty queue
  std::shared_ptr<vz::odr::ResourceRequest> loadingNow;
  int32_t rushChapter = 0;
  bool doesRequireAllChapters = false;
  std::optional<std::string> loadingWrongChapter;
  // Failed fetches in a row: the retry of the same chapter waits
  // chapterRetryDelay() on the host's clock (1 s, doubling, at most 30 s).
  int chapterFailures = 0;
  double chapterRetryDelay() const;

  // Video.
  BINK* Bink = nullptr;
  BINK* Bink2 = nullptr;
  BINKTEXTURESET TextureSet{};
  BINKTEXTURESET TextureSet2{};
  bool TextureSetIsLoaded = false;
  bool TextureSet2IsLoaded = false;
  int32_t dualVideoOn = 0;
  int32_t loadedStage = 0;  // 0 no renderer, 1 renderer ready, 3 a video opened
  std::optional<std::string> nextLoadVideo;
  std::optional<std::string> nextLoadDir;
  std::shared_ptr<const vz::DataAsset> currentDataAsset;
  // Closes both handles when the controller goes (declared after the video
  // state, so it runs first): a decode in flight would otherwise write into
  // the texture sets and read the released data asset.
  struct VideoHandleCloser {
    BinkController* owner;
    ~VideoHandleCloser();
  } videoHandleCloser{this};

  // Draw region (fractions of the viewport; y grows downwards).
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  ViewRef focusContainer;

  // First screen and loading indicator.
  ViewRef loadingView;
  bool showLoadingCircle = true;
  std::shared_ptr<vz::ui::ImageView> firstScreen;
  std::shared_ptr<vz::media::AudioPlayer> firstAudioPlayer;

  // Screenshots.
  ViewRef screenShotHolder;
  ViewRef whiteFlash;
  std::shared_ptr<const vz::ui::Image> lastSavedImage;
  ViewRef sharePosition;

  // Movies.
  std::shared_ptr<vz::media::MoviePlayer> audioPlayer;
  std::shared_ptr<vz::media::PlayerLayer> avPlayerLayer;
  std::shared_ptr<vz::ui::Button> videoMenuButtonImage;
  std::shared_ptr<vz::ui::Button> videoHomeButtonImage;

 private:
  BinkController();
  bool init(FREContext ctx);

  std::unique_ptr<Reachability> reachability_;
  std::atomic<bool> isInRecordingMenu_{false};
  mutable std::mutex achievementLock_;
  std::map<std::string, std::shared_ptr<Achievement>> earnedAchievementCache_;
  ProfileStore profiles_{[this] { loadAllProfiles(); }};
};
