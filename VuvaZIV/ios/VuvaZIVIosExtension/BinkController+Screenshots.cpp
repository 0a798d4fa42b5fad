// Screenshots and sharing of BinkController: the white flash, the captured
// picture shown over the stage and shrunk to the scripts' factor, saving it
// to the photo album (platform/photos) and sharing it through the share sheet.
// The capture draws the stage view's whole hierarchy at the screen's pixel
// size (the host's compositor, the stage's GL picture included).
#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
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

ViewRef rootView(BinkController& c) { return c.findCTStandaloneView(vz::ui::Application::shared().keyWindow()); }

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

void BinkController::takeScreenshot(double scale) {
  if (!whiteFlash) {
    whiteFlash = std::make_shared<vz::ui::View>(vz::ui::Rect(0, 0, 1920, 1080));
    whiteFlash->setBackgroundColor(vz::ui::Color::white());
    if (ViewRef root = rootView(*this)) root->addSubview(whiteFlash);
  }
  whiteFlash->layer().setOpacity(0);
  whiteFlash->layer().addAnimation(fadeOut(0.4), "");
  if (screenShotHolder) {
    screenShotHolder->removeFromSuperview();
    screenShotHolder.reset();
  }
  const float factor = static_cast<float>(scale);
  std::weak_ptr<BinkController> weak = weakSelf();
  vz::dispatch::after(0.05, [weak, factor] {
    std::shared_ptr<BinkController> self = weak.lock();
    if (!self) return;
    self->lastSavedImage.reset();
    self->lastSavedImage = self->drawGlToImage();
    if (!self->lastSavedImage) return;
    const vz::ui::Rect screen = vz::ui::Application::shared().mainScreenBounds();
    auto holder = std::make_shared<vz::ui::ImageView>(vz::ui::Rect(0, 0, screen.size.width, screen.size.height));
    holder->setImage(self->lastSavedImage);
    self->screenShotHolder = holder;
    if (ViewRef stage = self->getStage()) stage->addSubview(holder);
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

std::shared_ptr<const vz::ui::Image> BinkController::drawGlToImage() {
  ViewRef stage = getStage();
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

void BinkController::cancelScreenshot() {
  if (screenShotHolder) {
    screenShotHolder->layer().setOpacity(0);
    screenShotHolder->layer().addAnimation(fadeOut(0.5), "");
  }
  if (!screenShotHolder) return;
  std::weak_ptr<BinkController> weak = weakSelf();
  vz::dispatch::after(0.55, [weak] {
    std::shared_ptr<BinkController> self = weak.lock();
    if (!self) return;
    if (self->whiteFlash) self->whiteFlash->removeFromSuperview();
    self->whiteFlash.reset();
    if (self->screenShotHolder) self->screenShotHolder->removeFromSuperview();
    self->screenShotHolder.reset();
    self->lastSavedImage.reset();
  });
}

void BinkController::downloadScreenshot() {
  if (!lastSavedImage) return;
  vz::log("downloading screenshot");
  // thisImage:hasBeenSavedInPhotoAlbumWithError:usingContextInfo:, moved to the main queue.
  vz::photos::library()->saveImage(lastSavedImage, [](std::optional<vz::photos::Error> error) {
    vz::dispatch::async([error] {
      if (error) vzext::showContinueAlert(error->description, error->recoverySuggestion);
      else vzext::showContinueAlert(vzext::localized("Saved"), vzext::localized("SavedBody"));
    });
  });
}

void BinkController::shareScreenshotAt(double x, double y) {
  if (!lastSavedImage) return;
  ViewRef root = rootView(*this);
  if (!root) return;
  auto presenter = std::dynamic_pointer_cast<vz::ui::ViewController>(uiviewext::parentViewController(root));
  if (!presenter) return;
  std::vector<vz::photos::ShareItem> items{vz::photos::ShareItem::of(lastSavedImage),
                                           vz::photos::ShareItem::of(vzext::localized("SOCIAL"))};
  auto sheet = std::make_shared<vz::photos::ActivityViewController>(std::move(items));
  if (!sharePosition) {
    sharePosition = std::make_shared<vz::ui::View>(vz::ui::Rect(x, y, 0, 0));
    root->addSubview(sharePosition);
  }
  sheet->setPopoverSourceView(sharePosition);
  sheet->setExcludedActivityTypes({vz::photos::kActivityTypeAirDrop, vz::photos::kActivityTypeAssignToContact,
                                   vz::photos::kActivityTypeSaveToCameraRoll,
                                   vz::photos::kActivityTypeAddToReadingList, vz::photos::kActivityTypePostToVimeo,
                                   vz::photos::kActivityTypeOpenInIBooks});
  presenter->presentViewController(sheet, true);
}
