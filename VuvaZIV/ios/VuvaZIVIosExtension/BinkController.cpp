// BinkController: creation with the user's settings, the fixed views, the
// lookups of the host's views and "restart".
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"

#include <atomic>

#include "VuvaZIV/ios/VuvaZIVIosExtension/Reachability/Reachability.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/UIViewExt.h"
#include "platform/bundle/bundle.h"
#include "platform/cloud/cloud.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/odr/odr.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"

namespace {

// The constructor adds one and the destructor takes one away, so an object whose init fails is
// counted only until create drops it. Being atomic, the count can be read without a lock.
std::atomic<int> g_liveControllers{0};

const char* const kStandaloneViewClass = "CTStandaloneView";
const char* const kStageViewClass = "CTStageView";
const char* const kVideoViewClass = "CTVideoView";

ViewRef keyWindow() { return vz::ui::Application::shared().keyWindow(); }

}  // namespace

BinkController::BinkController() { ++g_liveControllers; }

// Defined here because destroying reachability_ needs the full Reachability type, which the header
// only forward-declares.
BinkController::~BinkController() { --g_liveControllers; }

int BinkController::liveInstances() { return g_liveControllers.load(); }

void BinkController::LoadLog(const std::string& text) { vz::log("%s", text.c_str()); }

bool BinkController::settingClearSaves() { return vz::UserDefaults::standard().boolForKey("clear_saves"); }
bool BinkController::settingOffICloud() { return vz::UserDefaults::standard().boolForKey("off_icloud"); }
bool BinkController::settingOffLocal() { return vz::UserDefaults::standard().boolForKey("off_local"); }

bool BinkController::isDemoEdition() {
  return vz::Bundle::main().identifier().find("demo") != std::string::npos;
}

// The shared pointer has to own the object before init runs: init calls weakSelf(), which gives an
// empty pointer while no shared owner exists.
std::shared_ptr<BinkController> BinkController::create(FREContext ctx) {
  std::shared_ptr<BinkController> controller(new BinkController());
  if (!controller->init(ctx)) return nullptr;
  return controller;
}

bool BinkController::init(FREContext ctx) {
  // The device services' areas first; the recording's and the images' need
  // the movie views and the context, made below.
  movies_ = std::make_shared<MoviePlayback>();
  // The controller owns screenshots_, so a strong capture here would be a cycle that keeps both
  // alive. Once the controller is gone, the lookup answers null.
  screenshots_ = std::make_shared<Screenshots>([weak = weakSelf()]() -> ViewRef {
    std::shared_ptr<BinkController> self = weak.lock();
    return self ? self->getStage() : nullptr;
  });
  achievements_ = std::make_shared<Achievements>();

  // On only where the host has a service that fetches chapters (a base URL).
  chapters_.setEnabled(vz::odr::service() != nullptr);

  // Erasing comes before startCloud below. The setting works once, since clearProfiles puts
  // "clear_saves" back to false, while the demo edition erases at every creation.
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

  movies_->createViews();
  // The recording preview comes up from the movies' video controller.
  recording_ = std::make_shared<ScreenRecording>(movies_->videoController());
  images_ = std::make_shared<ImageLoader>(ctx);
  context_ = ctx;
  return true;
}

ViewRef BinkController::findCTStandaloneView(const ViewRef& view) {
  return uiviewext::findViewOfClass(view, kStandaloneViewClass, false);
}

// The cached reference is strong, so the stage stays alive even while it is in no window.
ViewRef BinkController::getStage() {
  if (foundStage_) return foundStage_;
  foundStage_ = uiviewext::findViewOfClass(keyWindow(), kStageViewClass, true);
  return foundStage_;
}

ViewRef BinkController::getVideo() {
  if (foundStage_) return foundStage_;
  ViewRef window = keyWindow();
  // When the key window is itself the video view, the window goes into the shared cache and
  // getStage returns it from then on. Otherwise the stage is searched for, as in getStage.
  if (window && window->className() == kVideoViewClass) {
    vz::log("%s", window->className().c_str());
    foundStage_ = window;
  } else {
    foundStage_ = uiviewext::findViewOfClass(window, kStageViewClass, true);
  }
  return foundStage_;
}

void BinkController::restart() {
  ViewRef video = getVideo();
  if (!video) return;
  // getVideo has just filled the cache, so this returns the same view as `video`; the removal and
  // the adding below move one view.
  ViewRef stage = getStage();
  ViewRef root = findCTStandaloneView(keyWindow());
  // Both ends are looked up before anything is detached, so without a root view the stage stays
  // where it is.
  if (stage && root) {
    vz::log("found video and stage, restoring");
    video->removeFromSuperview();
    root->addSubview(stage);
  }
}

// Replacing the pointer destroys the previous Reachability. Null is accepted, which is why init
// tests the member before starting the notifier.
void BinkController::setReachability(std::unique_ptr<Reachability> r) { reachability_ = std::move(r); }
