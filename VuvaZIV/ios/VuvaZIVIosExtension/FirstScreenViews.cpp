/*
 * Shows the opening logo with its sound, and a spinning loading indicator behind the host's view.
 * startFirstScreen sets up logo and sound, stopFirstScreen only fades the logo, and endFirstScreen
 * releases both. The global alpha drives the indicator: applyGlobalAlpha creates, fades and drops
 * it, and holds off creating one while a logo exists.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/FirstScreenViews.h"

#include <cfloat>
#include <cmath>

#include "VuvaZIV/ios/VuvaZIVIosExtension/UIViewExt.h"
#include "platform/bundle/bundle.h"
#include "platform/log.h"
#include "platform/media/audio_player.h"
#include "platform/ui/application.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"

using vz::ui::AffineTransform;

void FirstScreenViews::startFirstScreen() {
  vz::log("startFirstScreen");
  // A second start replaces the logo and the sound; the earlier ones would
  // otherwise stay in the window and play on with nothing left to end them.
  endFirstScreen();
  auto image = vz::ui::Image::named("quorvantixlogo.png");
  if (!image) vz::log("[Bink ObjC] first screen: no image quorvantixlogo.png in the bundle");
  vz::ui::Size size = image ? image->size() : vz::ui::Size{};
  firstScreen_ = std::make_shared<vz::ui::ImageView>(
      vz::ui::Rect(-size.width / 2, -size.height / 2, size.width, size.height));
  firstScreen_->setImage(image);

  // The final scale is 0.4 on a screen 720 high and 0.8 at 1440. The logo starts at 0.8 of that,
  // so at 720 it grows from 0.32 to 0.4.
  const float s = static_cast<float>(vz::ui::Application::shared().mainScreenBounds().size.height / 720.0 * 0.4);
  firstScreen_->setAlpha(0);
  firstScreen_->setTransform(AffineTransform::scale(0.8 * s, 0.8 * s));
  // The animation blocks hold the logo weakly, so endFirstScreen can free it while they are
  // pending.
  std::weak_ptr<vz::ui::ImageView> logo = firstScreen_;
  vz::ui::View::animate(4, 1, vz::ui::AnimationOptionNone, [logo] {
    if (auto v = logo.lock()) v->setAlpha(1);
  }, [](bool) {});
  vz::ui::View::animate(5, 1, vz::ui::AnimationOptionNone, [logo, s] {
    if (auto v = logo.lock()) v->setTransform(AffineTransform::scale(s, s));
  }, [](bool) {});

  if (auto window = vz::ui::Application::shared().keyWindow()) {
    window->addSubview(firstScreen_);
    auto parent = window->superview();
    // A view's center is in its superview's coordinates, so it is converted from the parent's
    // space into the window's own.
    firstScreen_->setCenter(window->convertPointFrom(window->center(), parent.get()));
    window->sendSubviewToBack(firstScreen_);
  }

  auto url = vz::Bundle::main().URLForResource("intro to MENU", "mp3");
  if (!url) {
    vz::log("[Bink ObjC] first screen: no sound \"intro to MENU.mp3\" in the bundle");
    return;
  }
  firstAudioPlayer_ = vz::media::AudioPlayer::createWithContentsOfURL(*url);
  if (!firstAudioPlayer_) return;  // logged by the player
  firstAudioPlayer_->setNumberOfLoops(0);
  firstAudioPlayer_->play();
}

// The faded logo stays in firstScreen_, and the sound is not touched, until endFirstScreen; until
// then applyGlobalAlpha adds no indicator.
void FirstScreenViews::stopFirstScreen() {
  if (!firstScreen_) return;
  std::weak_ptr<vz::ui::ImageView> logo = firstScreen_;
  vz::ui::View::animate(1, 0, vz::ui::AnimationOptionNone, [logo] {
    if (auto v = logo.lock()) v->setAlpha(0);
  }, [](bool) {});
}

void FirstScreenViews::endFirstScreen() {
  if (firstScreen_) {
    firstScreen_->removeFromSuperview();
    firstScreen_.reset();
  }
  if (firstAudioPlayer_) {
    firstAudioPlayer_->stop();
    firstAudioPlayer_.reset();
  }
}

void FirstScreenViews::addLoadingCircle() {
  auto image = vz::ui::Image::named("loading.png");
  if (!image) vz::log("[Bink ObjC] loading indicator: no image loading.png in the bundle");
  // -34.5 + 69 / 2 = 0 puts the picture's middle on the container's origin; the container is what
  // gets spun and positioned.
  auto spinner = std::make_shared<vz::ui::ImageView>(vz::ui::Rect(-34.5, -34.5, 69, 69));
  spinner->setImage(image);
  loadingView_ = vz::ui::View::create();
  loadingView_->addSubview(spinner);
  runSpinAnimationOnView(loadingView_, 0.7, 1, FLT_MAX);

  std::shared_ptr<vz::ui::View> root = uiviewext::rootView();
  // On these early returns loadingView_ stays set but unattached, so applyGlobalAlpha makes no
  // second one.
  if (!root) return;
  std::shared_ptr<vz::ui::View> parent = root->superview();
  if (!parent) return;
  parent->addSubview(loadingView_);
  auto grand = parent->superview();
  loadingView_->setCenter(parent->convertPointFrom(parent->center(), grand.get()));
  parent->sendSubviewToBack(loadingView_);
}

void FirstScreenViews::applyGlobalAlpha(double alpha) {
  if (alpha >= 1) {
    if (loadingView_) {
      loadingView_->removeFromSuperview();
      loadingView_.reset();
    }
  } else if (alpha < 1 && !firstScreen_ && !loadingView_ && showLoadingCircle_) {  // not for NaN
    addLoadingCircle();
  }
  // Only alphas below 0.2 give a positive value: 0 gives 1, 0.1 gives 0.5, 0.2 gives 0. The test
  // guards against the view having just been dropped or never made.
  if (loadingView_) loadingView_->setAlpha((1 - alpha - 0.8) * 5);
}

void FirstScreenViews::runSpinAnimationOnView(const std::shared_ptr<vz::ui::View>& view, double duration,
                                              double rotations, float repeatCount) {
  if (!view) return;
  vz::ui::BasicAnimation spin;
  spin.keyPath = "transform.rotation.z";
  // `rotations` acts as turns per second, because the angle is multiplied by the duration: 1 and
  // 0.7 give about 4.4 radians, 0.7 of a turn in 0.7 seconds.
  spin.toValue = static_cast<double>(static_cast<float>(M_PI * 2.0 * rotations * duration));
  spin.duration = duration;
  // Each repeat continues from the angle the last one reached; without this, a cycle of 0.7 of a
  // turn would jump back to its start every time.
  spin.cumulative = true;
  spin.repeatCount = repeatCount;
  view->layer().addAnimation(std::move(spin), "rotationAnimation");
}
