// BinkController: creation with the user's settings, the fixed views, the
// lookups of the host's views and "restart".
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"

#include "VuvaZIV/ios/VuvaZIVIosExtension/Reachability/Reachability.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/VideoController.h"
#include "platform/bundle/bundle.h"
#include "platform/cloud/cloud.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/odr/odr.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"

namespace {

std::atomic<int> g_liveControllers{0};

const char* const kStandaloneViewClass = "CTStandaloneView";
const char* const kStageViewClass = "CTStageView";
const char* const kVideoViewClass = "CTVideoView";

// Depth-first search for a class name, itself first, then subviews back to front.
ViewRef findByClass(const ViewRef& view, const std::string& className, bool logVisits) {
  if (!view) return nullptr;
  if (logVisits) vz::log("%s", view->className().c_str());
  if (view->className() == className) return view;
  for (const ViewRef& sub : view->subviews()) {
    if (ViewRef hit = findByClass(sub, className, logVisits)) return hit;
  }
  return nullptr;
}

ViewRef keyWindow() { return vz::ui::Application::shared().keyWindow(); }

}  // namespace

BinkController::BinkController() { ++g_liveControllers; }

BinkController::~BinkController() { --g_liveControllers; }

int BinkController::liveInstances() { return g_liveControllers.load(); }

void BinkController::LoadLog(const std::string& text) { vz::log("%s", text.c_str()); }

bool BinkController::settingClearSaves() { return vz::UserDefaults::standard().boolForKey("clear_saves"); }
bool BinkController::settingOffICloud() { return vz::UserDefaults::standard().boolForKey("off_icloud"); }
bool BinkController::settingOffLocal() { return vz::UserDefaults::standard().boolForKey("off_local"); }

bool BinkController::isDemoEdition() {
  return vz::Bundle::main().identifier().find("demo") != std::string::npos;
}

std::shared_ptr<BinkController> BinkController::create(FREContext ctx) {
  std::shared_ptr<BinkController> controller(new BinkController());
  if (!controller->init(ctx)) return nullptr;
  return controller;
}

bool BinkController::init(FREContext ctx) {
  // On only where the host has a service that fetches chapters (a base URL).
  onDemandEnabled = vz::odr::service() != nullptr;

  if (settingClearSaves()) clearProfiles();
  if (isDemoEdition()) {
    vz::log("Demo Version");
    clearProfiles();
  }

  const bool offICloud = settingOffICloud();
  vz::log("should NOT sync: %i", offICloud ? 1 : 0);
  if (!offICloud) profiles_.startCloud();

  setReachability(Reachability::reachabilityForInternetConnection());
  if (reachability_) reachability_->startNotifier();

  currentDataAsset = nullptr;
  TextureSetIsLoaded = false;
  loadedStage = 0;
  dualVideoOn = 0;
  focusContainer = nullptr;
  chapterReqsDone.clear();
  chapterPriorities.clear();
  chapterLoading.reset();
  rushChapter = 0;
  showLoadingCircle = true;
  doesRequireAllChapters = false;
  setIsInRecordingMenu(false);
  setEarnedAchievementCache({});

  videoController = std::make_shared<VideoController>();

  // A 16:9 picture fitted to the window's height, placed a quarter of the
  // spare room in from the left and top.
  ViewRef window = keyWindow();
  vz::ui::Rect windowFrame = window ? window->frame() : vz::ui::Rect{};
  const double W = windowFrame.size.width;
  const double H = windowFrame.size.height;
  const double s = H / 1080.0;
  const double w = 1920.0 * s;
  const double h = 1080.0 * s;
  const double x = (W - w) * 0.25;
  const double y = (H - h) * 0.25;
  vz::log("!Window: (%f,%f) videoframe: (%f,%f,%f,%f)", W, H, x, y, w, h);
  if (!window) vz::log("[Bink ObjC] No key window: the movie views are in no window.");

  videoView = videoController->view();
  videoView->setFrame({x, y, w, h});
  videoView->setUserInteractionEnabled(false);

  videoSubView = vz::ui::View::create({});
  videoView->addSubview(videoSubView);

  videoMenuButton = vz::ui::View::create({W, 0, 10, 10});

  if (window) {
    window->addSubview(videoView);
    window->addSubview(videoMenuButton);
  }
  videoView->setHidden(true);
  videoMenuButton->setHidden(true);

  imagesLoaded.clear();
  context = ctx;
  didAuthGamecenter = false;
  return true;
}

ViewRef BinkController::findCTStandaloneView(const ViewRef& view) {
  return findByClass(view, kStandaloneViewClass, false);
}

ViewRef BinkController::getStage() {
  if (foundStage) return foundStage;
  foundStage = findByClass(keyWindow(), kStageViewClass, true);
  return foundStage;
}

ViewRef BinkController::getVideo() {
  if (foundStage) return foundStage;
  ViewRef window = keyWindow();
  if (window && window->className() == kVideoViewClass) {
    vz::log("%s", window->className().c_str());
    foundStage = window;
  } else {
    foundStage = findByClass(window, kStageViewClass, true);
  }
  return foundStage;
}

void BinkController::restart() {
  ViewRef video = getVideo();
  if (!video) return;
  ViewRef stage = getStage();
  ViewRef root = findCTStandaloneView(keyWindow());
  if (stage && root) {
    vz::log("found video and stage, restoring");
    video->removeFromSuperview();
    root->addSubview(stage);
  }
}

void BinkController::setReachability(std::unique_ptr<Reachability> r) { reachability_ = std::move(r); }

std::map<std::string, std::shared_ptr<Achievement>> BinkController::earnedAchievementCache() const {
  std::lock_guard<std::mutex> lock(achievementLock_);
  return earnedAchievementCache_;
}

void BinkController::setEarnedAchievementCache(std::map<std::string, std::shared_ptr<Achievement>> cache) {
  std::lock_guard<std::mutex> lock(achievementLock_);
  earnedAchievementCache_ = std::move(cache);
}
