// Movie playback of BinkController: a bundle movie played over the game in
// the video view (made with the controller), the menu's button images in the
// top-right corner, a half-second fade-in and the start half a second later
// at rate 5/6. Thread: the host's main thread.
#include <cmath>

extern "C" {
#include <libswscale/swscale.h>
}

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "platform/bundle/bundle.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/media/movie_player.h"
#include "platform/ui/application.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace {

// A button showing `image` scaled by u, placed in the movie's button holder.
std::shared_ptr<vz::ui::Button> makeButton(BinkController& c, const char* file, double u, bool home) {
  auto image = vz::ui::Image::named(file);
  if (!image) vz::log("[Bink ObjC] movie: no image %s in the bundle", file);
  const vz::ui::Size size = image ? image->size() : vz::ui::Size{};
  auto scaled = c.imageWithImage(image, u * size.width, u * size.height);
  const double y = home ? u * (size.height - 35) : 0;
  auto button = vz::ui::Button::create({-u * size.width, y, u * size.width, u * size.height});
  button->setImage(scaled);
  if (home) button->layer().setOpacity(0);
  if (c.videoMenuButton) c.videoMenuButton->addSubview(button);
  return button;
}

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

void BinkController::playAV(const std::string& name, double uiScale) {
  vz::log("playAV 600x: %s", name.c_str());
  if (audioPlayer) audioPlayer->pause();
  if (avPlayerLayer) avPlayerLayer->removeFromSuperlayer();

  // A name without a file still makes a player: it reports its error and plays nothing.
  auto url = vz::Bundle::main().URLForResource(name, "mp4");
  audioPlayer = vz::media::MoviePlayer::createWithURL(url.value_or(""));
  if (audioPlayer->error().empty()) vz::log("Trying to play from singleton!");
  avPlayerLayer = vz::media::PlayerLayer::create(audioPlayer);
  if (videoView) avPlayerLayer->setFrame(videoView->frame());
  if (videoSubView) videoSubView->layer().addSublayer(avPlayerLayer);
  vz::log("! in game scale: %f", uiScale);
  if (videoView) videoView->setHidden(false);
  if (videoMenuButton) videoMenuButton->setHidden(false);

  const double u = uiScale * 0.5 * (vz::ui::Application::shared().mainScreenBounds().size.height / 720.0);
  if (!videoMenuButtonImage) videoMenuButtonImage = makeButton(*this, "MenuUI_iOSButtons.png", u, false);
  if (!videoHomeButtonImage) videoHomeButtonImage = makeButton(*this, "MenuUI_iOSButtonsHome.png", u, true);

  avPlayerLayer->addAnimation(fadeIn(), "");
  if (videoMenuButton) videoMenuButton->layer().addAnimation(fadeIn(), "");

  // Finds the player of that moment: a "stopAV" in between leaves none to start.
  std::weak_ptr<BinkController> weak = weakSelf();
  vz::dispatch::after(0.5, [weak] {
    auto self = weak.lock();
    if (!self || !self->audioPlayer) return;
    self->audioPlayer->play();
    self->audioPlayer->setRate(5.0f / 6.0f);
    vz::log("rate: %f", double(self->audioPlayer->rate()));
  });
}

void BinkController::setShowVideoHome(bool show) {
  if (!videoHomeButtonImage) return;
  vz::log("press videoButtonMain");
  videoHomeButtonImage->layer().removeAllAnimations();
  videoHomeButtonImage->layer().setOpacity(show ? 1 : 0);
}

void BinkController::stopAV() {
  if (avPlayerLayer) {
    avPlayerLayer->removeFromSuperlayer();
    avPlayerLayer.reset();
  }
  if (audioPlayer) {
    audioPlayer->pause();
    audioPlayer.reset();
  }
  if (videoView) videoView->setHidden(true);
  if (videoMenuButton) videoMenuButton->setHidden(true);
}

std::shared_ptr<const vz::ui::Image> BinkController::imageWithImage(const std::shared_ptr<const vz::ui::Image>& image,
                                                                    double width, double height) {
  // The main screen has scale 1 here: the context is width x height pixels.
  const long w = std::lround(width), h = std::lround(height);
  if (!image || w <= 0 || h <= 0 || w > 16384 || h > 16384 || image->pixelWidth() <= 0 || image->pixelHeight() <= 0)
    return nullptr;
  if (w == image->pixelWidth() && h == image->pixelHeight()) return image;
  SwsContext* sws = sws_getContext(image->pixelWidth(), image->pixelHeight(), AV_PIX_FMT_RGBA, int(w), int(h),
                                   AV_PIX_FMT_RGBA, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!sws) {
    vz::log("[Bink ObjC] cannot scale an image to %ldx%ld", w, h);
    return nullptr;
  }
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
  const uint8_t* src[4] = {image->rgba().data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {image->pixelWidth() * 4, 0, 0, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {int(w) * 4, 0, 0, 0};
  sws_scale(sws, src, srcStride, 0, image->pixelHeight(), dst, dstStride);
  sws_freeContext(sws);
  return std::make_shared<const vz::ui::Image>(int(w), int(h), std::move(out));
}
