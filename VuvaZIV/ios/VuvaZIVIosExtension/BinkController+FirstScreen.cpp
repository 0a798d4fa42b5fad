// First screen (the logo with the intro sound) and the loading indicator of
// BinkController. Both lie behind the host's root view and show through when
// the global alpha fades it. Thread: the host's main thread.
#include <cfloat>
#include <cmath>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "platform/bundle/bundle.h"
#include "platform/log.h"
#include "platform/media/audio_player.h"
#include "platform/ui/application.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"

using vz::ui::AffineTransform;

void BinkController::startFirstScreen() {
  vz::log("startFirstScreen");
  // A second start replaces the logo and the sound; the earlier ones would
  // otherwise stay in the window and play on with nothing left to end them.
  endFirstScreen();
  auto image = vz::ui::Image::named("quorvantixlogo.png");
  if (!image) vz::log("[Bink ObjC] first screen: no image quorvantixlogo.png in the bundle");
  vz::ui::Size size = image ? image->size() : vz::ui::Size{};
  firstScreen = std::make_shared<vz::ui::ImageView>(
      vz::ui::Rect(-size.width / 2, -size.height / 2, size.width, size.height));
  firstScreen->setImage(image);

  const float s = static_cast<float>(vz::ui::Application::shared().mainScreenBounds().size.height / 720.0 * 0.4);
  firstScreen->setAlpha(0);
  firstScreen->setTransform(AffineTransform::scale(0.8 * s, 0.8 * s));
  std::weak_ptr<vz::ui::ImageView> logo = firstScreen;
  vz::ui::View::animate(4, 1, vz::ui::AnimationOptionNone, [logo] {
    if (auto v = logo.lock()) v->setAlpha(1);
  }, [](bool) {});
  vz::ui::View::animate(5, 1, vz::ui::AnimationOptionNone, [logo, s] {
    if (auto v = logo.lock()) v->setTransform(AffineTransform::scale(s, s));
  }, [](bool) {});

  if (auto window = vz::ui::Application::shared().keyWindow()) {
    window->addSubview(firstScreen);
    auto parent = window->superview();
    firstScreen->setCenter(window->convertPointFrom(window->center(), parent.get()));
    window->sendSubviewToBack(firstScreen);
  }

  auto url = vz::Bundle::main().URLForResource("intro to MENU", "mp3");
  if (!url) {
    vz::log("[Bink ObjC] first screen: no sound \"intro to MENU.mp3\" in the bundle");
    return;
  }
  firstAudioPlayer = vz::media::AudioPlayer::createWithContentsOfURL(*url);
  if (!firstAudioPlayer) return;  // logged by the player
  firstAudioPlayer->setNumberOfLoops(0);
  firstAudioPlayer->play();
}

void BinkController::stopFirstScreen() {
  if (!firstScreen) return;
  std::weak_ptr<vz::ui::ImageView> logo = firstScreen;
  vz::ui::View::animate(1, 0, vz::ui::AnimationOptionNone, [logo] {
    if (auto v = logo.lock()) v->setAlpha(0);
  }, [](bool) {});
}

void BinkController::endFirstScreen() {
  if (firstScreen) {
    firstScreen->removeFromSuperview();
    firstScreen.reset();
  }
  if (firstAudioPlayer) {
    firstAudioPlayer->stop();
    firstAudioPlayer.reset();
  }
}

void BinkController::shouldShowLoadingCircle(bool show) { showLoadingCircle = show; }

void BinkController::addLoadingCircle() {
  auto image = vz::ui::Image::named("loading.png");
  if (!image) vz::log("[Bink ObjC] loading indicator: no image loading.png in the bundle");
  auto spinner = std::make_shared<vz::ui::ImageView>(vz::ui::Rect(-34.5, -34.5, 69, 69));
  spinner->setImage(image);
  loadingView = vz::ui::View::create();
  loadingView->addSubview(spinner);
  runSpinAnimationOnView(loadingView, 0.7, 1, FLT_MAX);

  auto window = vz::ui::Application::shared().keyWindow();
  ViewRef root = window ? findCTStandaloneView(window) : nullptr;
  if (!root) return;
  ViewRef parent = root->superview();
  if (!parent) return;
  parent->addSubview(loadingView);
  auto grand = parent->superview();
  loadingView->setCenter(parent->convertPointFrom(parent->center(), grand.get()));
  parent->sendSubviewToBack(loadingView);
}

void BinkController::runSpinAnimationOnView(const ViewRef& view, double duration, double rotations,
                                            float repeatCount) {
  if (!view) return;
  vz::ui::BasicAnimation spin;
  spin.keyPath = "transform.rotation.z";
  spin.toValue = static_cast<double>(static_cast<float>(M_PI * 2.0 * rotations * duration));
  spin.duration = duration;
  spin.cumulative = true;
  spin.repeatCount = repeatCount;
  view->layer().addAnimation(std::move(spin), "rotationAnimation");
}
