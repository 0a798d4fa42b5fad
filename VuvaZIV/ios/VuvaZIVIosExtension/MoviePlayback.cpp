/*
 * Plays bundle movies over the game and scales the button pictures shown beside them. createViews
 * has to run first, because it makes the hidden views that playAV fills and reveals; without them
 * a movie would have a player but no place in a window. playAV replaces the player and layer at
 * each call and schedules the start, while stopAV clears both and hides the views for reuse. Null
 * checks on the views let the other methods run before createViews.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/MoviePlayback.h"

#include <cmath>

extern "C" {
#include <libswscale/swscale.h>
}

#include "VuvaZIV/ios/VuvaZIVIosExtension/VideoController.h"
#include "platform/bundle/bundle.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/media/movie_player.h"
#include "platform/ui/application.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace {

vz::ui::BasicAnimation fadeIn() {
  vz::ui::BasicAnimation a;
  a.keyPath = "opacity";
  a.fromValue = 0.0;
  a.toValue = 1.0;
  a.duration = 0.5;
  a.additive = false;
  a.removedOnCompletion = true;
  a.fillMode = vz::ui::FillMode::Forwards;
  return a;
}

}  // namespace

void MoviePlayback::createViews() {
  videoController_ = std::make_shared<VideoController>();

  // A 16:9 picture fitted to the window's height, placed a quarter of the
  // spare room in from the left and top.
  std::shared_ptr<vz::ui::Window> window = vz::ui::Application::shared().keyWindow();
  vz::ui::Rect windowFrame = window ? window->frame() : vz::ui::Rect{};
  const double W = windowFrame.size.width;
  const double H = windowFrame.size.height;
  // The scale depends on the height alone, so h equals H and y comes to about 0. A 2000 x 1080
  // window gives w = 1920 and x = 20. A 1440 x 1080 window is narrower than the picture: x is
  // -120, and the picture runs past both sides.
  const double s = H / 1080.0;
  const double w = 1920.0 * s;
  const double h = 1080.0 * s;
  const double x = (W - w) * 0.25;
  const double y = (H - h) * 0.25;
  vz::log("!Window: (%f,%f) videoframe: (%f,%f,%f,%f)", W, H, x, y, w, h);
  if (!window) vz::log("[Bink ObjC] No key window: the movie views are in no window.");

  videoView_ = videoController_->view();
  videoView_->setFrame({x, y, w, h});
  videoView_->setUserInteractionEnabled(false);

  videoSubView_ = vz::ui::View::create({});
  videoView_->addSubview(videoSubView_);

  // Placed at the window's right edge as an anchor: the buttons inside it get negative x
  // positions, which brings them back into view.
  videoMenuButton_ = vz::ui::View::create({W, 0, 10, 10});

  if (window) {
    window->addSubview(videoView_);
    window->addSubview(videoMenuButton_);
  }
  videoView_->setHidden(true);
  videoMenuButton_->setHidden(true);
}

// A button showing `file` scaled by u, placed in the button holder.
std::shared_ptr<vz::ui::Button> MoviePlayback::makeButton(const char* file, double u, bool home) {
  // Without an image the size stays 0 x 0, so the result is an empty button rather than null, and
  // playAV does not try to make it again.
  auto image = vz::ui::Image::named(file);
  if (!image) vz::log("[Bink ObjC] movie: no image %s in the bundle", file);
  const vz::ui::Size size = image ? image->size() : vz::ui::Size{};
  auto scaled = imageWithImage(image, u * size.width, u * size.height);
  // With u = 0.5 and a 200 x 135 image the button is 100 wide and starts at x = -100, ending at
  // the holder's left edge. A home button of that size has y = 0.5 * (135 - 35) = 50; the other
  // sits at 0.
  const double y = home ? u * (size.height - 35) : 0;
  auto button = vz::ui::Button::create({-u * size.width, y, u * size.width, u * size.height});
  button->setImage(scaled);
  // Stays invisible until setShowVideoHome(true) raises the opacity.
  if (home) button->layer().setOpacity(0);
  if (videoMenuButton_) videoMenuButton_->addSubview(button);
  return button;
}

void MoviePlayback::setAlpha(double alpha) {
  if (videoView_) videoView_->setAlpha(alpha);
  if (videoMenuButton_) videoMenuButton_->setAlpha(alpha);
}

void MoviePlayback::playAV(const std::string& name, double uiScale) {
  vz::log("playAV 600x: %s", name.c_str());
  // The old player is paused and its layer detached before both members are overwritten; otherwise
  // the old layer would stay in the sub-view under the new one.
  if (audioPlayer_) audioPlayer_->pause();
  if (avPlayerLayer_) avPlayerLayer_->removeFromSuperlayer();

  // A name without a file still makes a player: it reports its error and plays nothing.
  auto url = vz::Bundle::main().URLForResource(name, "mp4");
  audioPlayer_ = vz::media::MoviePlayer::createWithURL(url.value_or(""));
  if (audioPlayer_->error().empty()) vz::log("Trying to play from singleton!");
  avPlayerLayer_ = vz::media::PlayerLayer::create(audioPlayer_);
  if (videoView_) avPlayerLayer_->setFrame(videoView_->frame());
  if (videoSubView_) videoSubView_->layer().addSublayer(avPlayerLayer_);
  vz::log("! in game scale: %f", uiScale);
  if (videoView_) videoView_->setHidden(false);
  if (videoMenuButton_) videoMenuButton_->setHidden(false);

  // Relative to a screen 720 high: with uiScale 1, a height of 720 gives u = 0.5 and a height of
  // 1440 gives u = 1.
  const double u = uiScale * 0.5 * (vz::ui::Application::shared().mainScreenBounds().size.height / 720.0);
  // Both buttons are made by the first movie and then kept, so a different uiScale in a later call
  // does not resize them.
  if (!videoMenuButtonImage_) videoMenuButtonImage_ = makeButton("MenuUI_iOSButtons.png", u, false);
  if (!videoHomeButtonImage_) videoHomeButtonImage_ = makeButton("MenuUI_iOSButtonsHome.png", u, true);

  avPlayerLayer_->addAnimation(fadeIn(), "");
  if (videoMenuButton_) videoMenuButton_->layer().addAnimation(fadeIn(), "");

  // Finds the player of that moment: a "stopAV" in between leaves none to start.
  std::weak_ptr<MoviePlayback> weak = weak_from_this();
  vz::dispatch::after(0.5, [weak] {
    auto self = weak.lock();
    if (!self || !self->audioPlayer_) return;
    self->audioPlayer_->play();
    // At this rate 60 seconds of movie take 72 seconds to play.
    self->audioPlayer_->setRate(5.0f / 6.0f);
    vz::log("rate: %f", double(self->audioPlayer_->rate()));
  });
}

void MoviePlayback::setShowVideoHome(bool show) {
  if (!videoHomeButtonImage_) return;
  vz::log("press videoButtonMain");
  // Running animations are removed first so that they cannot cover the opacity set next.
  videoHomeButtonImage_->layer().removeAllAnimations();
  videoHomeButtonImage_->layer().setOpacity(show ? 1 : 0);
}

// Clearing audioPlayer_ is also what cancels a start still waiting in playAV. The views and
// buttons survive for the next movie, and a second call finds nothing left to release.
void MoviePlayback::stopAV() {
  if (avPlayerLayer_) {
    avPlayerLayer_->removeFromSuperlayer();
    avPlayerLayer_.reset();
  }
  if (audioPlayer_) {
    audioPlayer_->pause();
    audioPlayer_.reset();
  }
  if (videoView_) videoView_->setHidden(true);
  if (videoMenuButton_) videoMenuButton_->setHidden(true);
}

std::shared_ptr<const vz::ui::Image> MoviePlayback::imageWithImage(const std::shared_ptr<const vz::ui::Image>& image,
                                                                   double width, double height) {
  // The main screen has scale 1 here: the context is width x height pixels.
  const long w = std::lround(width), h = std::lround(height);
  // The limits are tested on the rounded size, so a width of 0.4 counts as 0 and gives null. They
  // also keep the buffer below at 1 GiB or less.
  if (!image || w <= 0 || h <= 0 || w > 16384 || h > 16384 || image->pixelWidth() <= 0 || image->pixelHeight() <= 0)
    return nullptr;
  // Shares the caller's image instead of copying it, which is possible because the pixels are
  // const.
  if (w == image->pixelWidth() && h == image->pixelHeight()) return image;
  SwsContext* sws = sws_getContext(image->pixelWidth(), image->pixelHeight(), AV_PIX_FMT_RGBA, int(w), int(h),
                                   AV_PIX_FMT_RGBA, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!sws) {
    vz::log("[Bink ObjC] cannot scale an image to %ldx%ld", w, h);
    return nullptr;
  }
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
  // RGBA is a packed format, so only the first plane and stride are used, at 4 bytes a pixel
  // without padding.
  const uint8_t* src[4] = {image->rgba().data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {image->pixelWidth() * 4, 0, 0, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {int(w) * 4, 0, 0, 0};
  // The whole picture goes through as one slice, starting at row 0.
  sws_scale(sws, src, srcStride, 0, image->pixelHeight(), dst, dstStride);
  sws_freeContext(sws);
  return std::make_shared<const vz::ui::Image>(int(w), int(h), std::move(out));
}
