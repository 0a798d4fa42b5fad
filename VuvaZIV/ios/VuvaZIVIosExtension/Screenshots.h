// Screenshots: the white flash, the captured picture shown over the stage and
// shrunk to the scripts' factor, saving it to the photo album
// (platform/photos) and sharing it through the share sheet. The capture draws
// the stage view's whole hierarchy at the screen's pixel size (the host's
// compositor, the stage's GL picture included).
//
// Thread: the host's main thread; the delayed capture and removal run on the
// main queue, the album's answer moves there before it shows its alert.
// Ownership: held by a shared pointer (the delayed steps hold it weakly);
// owns the flash, the shown picture, the last picture taken and the share
// sheet's anchor view.
#pragma once

#include <functional>
#include <memory>

namespace vz::ui {
class View;
class Image;
}  // namespace vz::ui

class Screenshots : public std::enable_shared_from_this<Screenshots> {
 public:
  using StageLookup = std::function<std::shared_ptr<vz::ui::View>()>;
  // `stage` answers the host's stage view (or null) when a capture is made.
  explicit Screenshots(StageLookup stage) : stage_(std::move(stage)) {}

  // Flashes, then 0.05 s later captures the stage and shows the picture
  // shrinking to `scale` over a second.
  void takeScreenshot(double scale);
  // Fades the shown picture out; 0.55 s later drops it, the flash and the
  // last picture. Nothing without a shown picture.
  void cancelScreenshot();
  // Saves the last picture to the album; an alert tells how it went.
  void downloadScreenshot();
  // Presents the share sheet for the last picture and the "SOCIAL" text,
  // anchored at (x, y) of the root view (the first anchor stays).
  void shareScreenshotAt(double x, double y);
  // The stage's hierarchy drawn now; null (logged) without a stage or a picture.
  std::shared_ptr<const vz::ui::Image> drawGlToImage();

  const std::shared_ptr<vz::ui::View>& screenShotHolder() const { return screenShotHolder_; }
  const std::shared_ptr<vz::ui::View>& whiteFlash() const { return whiteFlash_; }
  const std::shared_ptr<const vz::ui::Image>& lastSavedImage() const { return lastSavedImage_; }
  const std::shared_ptr<vz::ui::View>& sharePosition() const { return sharePosition_; }

 private:
  StageLookup stage_;
  std::shared_ptr<vz::ui::View> screenShotHolder_;
  std::shared_ptr<vz::ui::View> whiteFlash_;
  std::shared_ptr<const vz::ui::Image> lastSavedImage_;
  std::shared_ptr<vz::ui::View> sharePosition_;
};
