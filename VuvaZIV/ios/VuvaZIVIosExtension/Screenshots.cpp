/*
 * Takes, shows, saves and shares a picture of the host's stage. takeScreenshot starts the flash at
 * once and leaves the capture to a delayed block, which stores its result in lastSavedImage_.
 * downloadScreenshot and shareScreenshotAt both work from that field and do nothing while it is
 * null. cancelScreenshot fades the picture and, after a delay of its own, clears the views and the
 * image; the anchor view made for sharing stays for the next share.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/Screenshots.h"

#include "VuvaZIV/ios/VuvaZIVIosExtension/DeviceAlert.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/UIViewExt.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/photos/photos.h"
#include "platform/ui/application.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace {

using ViewRef = std::shared_ptr<vz::ui::View>;

// An opacity fade from 1 to 0 that starts now and holds its end.
vz::ui::BasicAnimation fadeOut(double seconds) {
  vz::ui::BasicAnimation a;
  a.keyPath = "opacity";
  a.fromValue = 1.0;
  a.toValue = 0.0;
  a.duration = seconds;
  a.beginTime = vz::dispatch::clock().now();
  a.additive = false;
  a.removedOnCompletion = true;
  a.fillMode = vz::ui::FillMode::Forwards;
  return a;
}

}  // namespace

void Screenshots::takeScreenshot(double scale) {
  // The flash view is kept between captures and built again only after cancelScreenshot has
  // dropped it.
  if (!whiteFlash_) {
    whiteFlash_ = std::make_shared<vz::ui::View>(vz::ui::Rect(0, 0, 1920, 1080));
    whiteFlash_->setBackgroundColor(vz::ui::Color::white());
    if (ViewRef root = uiviewext::rootView()) root->addSubview(whiteFlash_);
  }
  // The layer's own opacity must be 0 because the fade is removed once it ends and the layer then
  // shows its own value; otherwise the white would come back after 0.4 s.
  whiteFlash_->layer().setOpacity(0);
  whiteFlash_->layer().addAnimation(fadeOut(0.4), "");
  // An earlier picture is a subview of the stage, and the capture draws the stage with its
  // subviews, so it has to go before the delayed block runs or it would appear inside the new
  // picture.
  if (screenShotHolder_) {
    screenShotHolder_->removeFromSuperview();
    screenShotHolder_.reset();
  }
  const float factor = static_cast<float>(scale);
  std::weak_ptr<Screenshots> weak = weak_from_this();
  vz::dispatch::after(0.05, [weak, factor] {
    std::shared_ptr<Screenshots> self = weak.lock();
    if (!self) return;
    // Letting go of the old picture first means this object does not hold two screen-sized images
    // while the new one is drawn. After a failed capture the field stays null and no picture is
    // shown.
    self->lastSavedImage_.reset();
    self->lastSavedImage_ = self->drawGlToImage();
    if (!self->lastSavedImage_) return;
    const vz::ui::Rect screen = vz::ui::Application::shared().mainScreenBounds();
    auto holder = std::make_shared<vz::ui::ImageView>(vz::ui::Rect(0, 0, screen.size.width, screen.size.height));
    holder->setImage(self->lastSavedImage_);
    self->screenShotHolder_ = holder;
    if (ViewRef stage = self->stage_()) stage->addSubview(holder);
    // The view itself gets the final scale and the animation plays the way there: with a factor of
    // 0.5 on a screen 1920 wide, the picture shrinks from 1920 to 960 and stays at 960 afterwards.
    holder->setTransform(vz::ui::AffineTransform::scale(factor, factor));
    vz::ui::BasicAnimation shrink;
    shrink.keyPath = "transform.scale";
    shrink.fromValue = 1.0;
    shrink.toValue = static_cast<double>(factor);
    shrink.duration = 1.0;
    shrink.timing = vz::ui::Timing::EaseInEaseOut;
    holder->layer().addAnimation(std::move(shrink), "");
  });
}

std::shared_ptr<const vz::ui::Image> Screenshots::drawGlToImage() {
  ViewRef stage = stage_();
  const vz::ui::Rect bounds = vz::ui::Application::shared().mainScreenBounds();
  const double screenScale = 1.0;  // one pixel a point on this platform's screen
  const double width = bounds.size.width * screenScale, height = bounds.size.height * screenScale;
  vz::log("drawView.frame: %f,%f", width, height);
  if (!stage) {
    vz::log("drawGlToImage: no stage view to capture");
    return nullptr;
  }
  std::shared_ptr<const vz::ui::Image> picture =
      vz::ui::drawViewHierarchy(*stage, static_cast<int>(width), static_cast<int>(height));
  if (!picture) vz::log("drawGlToImage: the stage could not be drawn");
  return picture;
}

void Screenshots::cancelScreenshot() {
  if (screenShotHolder_) {
    screenShotHolder_->layer().setOpacity(0);
    screenShotHolder_->layer().addAnimation(fadeOut(0.5), "");
  }
  if (!screenShotHolder_) return;
  std::weak_ptr<Screenshots> weak = weak_from_this();
  // The delay outlasts the 0.5 s fade by 0.05 s, so the view is removed when it is already
  // invisible. The block reads the fields when it runs, not when it was queued, hence the fresh
  // null checks.
  vz::dispatch::after(0.55, [weak] {
    std::shared_ptr<Screenshots> self = weak.lock();
    if (!self) return;
    if (self->whiteFlash_) self->whiteFlash_->removeFromSuperview();
    self->whiteFlash_.reset();
    if (self->screenShotHolder_) self->screenShotHolder_->removeFromSuperview();
    self->screenShotHolder_.reset();
    self->lastSavedImage_.reset();
  });
}

void Screenshots::downloadScreenshot() {
  if (!lastSavedImage_) return;
  vz::log("downloading screenshot");
  // thisImage:hasBeenSavedInPhotoAlbumWithError:usingContextInfo:, moved to the main queue.
  vz::photos::library()->saveImage(lastSavedImage_, [](std::optional<vz::photos::Error> error) {
    // The error is captured by value because the callback's parameter may be gone by the time the
    // main queue runs this block.
    vz::dispatch::async([error] {
      if (error) vzext::showContinueAlert(error->description, error->recoverySuggestion);
      else vzext::showContinueAlert(vzext::localized("Saved"), vzext::localized("SavedBody"));
    });
  });
}

void Screenshots::shareScreenshotAt(double x, double y) {
  if (!lastSavedImage_) return;
  ViewRef root = uiviewext::rootView();
  if (!root) return;
  // The lookup returns a plain responder, so the cast also turns a chain that ends in something
  // other than a view controller into null, and nothing is presented.
  auto presenter = std::dynamic_pointer_cast<vz::ui::ViewController>(uiviewext::parentViewController(root));
  if (!presenter) return;
  std::vector<vz::photos::ShareItem> items{vz::photos::ShareItem::of(lastSavedImage_),
                                           vz::photos::ShareItem::of(vzext::localized("SOCIAL"))};
  auto sheet = std::make_shared<vz::photos::ActivityViewController>(std::move(items));
  if (!sharePosition_) {
    // The anchor has no size, so the popover points at the exact spot (x, y).
    sharePosition_ = std::make_shared<vz::ui::View>(vz::ui::Rect(x, y, 0, 0));
    root->addSubview(sharePosition_);
  }
  sheet->setPopoverSourceView(sharePosition_);
  sheet->setExcludedActivityTypes({vz::photos::kActivityTypeAirDrop, vz::photos::kActivityTypeAssignToContact,
                                   vz::photos::kActivityTypeSaveToCameraRoll,
                                   vz::photos::kActivityTypeAddToReadingList, vz::photos::kActivityTypePostToVimeo,
                                   vz::photos::kActivityTypeOpenInIBooks});
  presenter->presentViewController(sheet, true);
}
