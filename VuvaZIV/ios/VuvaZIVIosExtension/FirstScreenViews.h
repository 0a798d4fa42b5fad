// FirstScreenViews: the first screen (the logo "quorvantixlogo.png" fading in
// and growing, with the sound "intro to MENU.mp3") and the loading indicator
// (the spinning "loading.png"). Both lie behind the host's root view and show
// through when the global alpha fades it; missing resources are logged and
// leave an empty logo or no sound.
//
// Thread: the host's main thread; the animations run on the host's clock.
// Ownership: the object owns the logo, the sound's player and the indicator,
// and takes each out of its window when it drops it.
#pragma once

#include <memory>

namespace vz::ui {
class View;
class ImageView;
}  // namespace vz::ui
namespace vz::media {
class AudioPlayer;
}

class FirstScreenViews {
 public:
  // Shows the logo and plays the sound; a second start replaces both.
  void startFirstScreen();
  // Fades the logo out over a second; it stays in the window.
  void stopFirstScreen();
  // Takes the logo out of the window and stops the sound.
  void endFirstScreen();
  // Whether a global alpha below 1 may make an indicator; one made before stays.
  void shouldShowLoadingCircle(bool show) { showLoadingCircle_ = show; }
  // Makes a new indicator, spinning, at the back of the root view's parent
  // (in no window when there is no root view or it has no parent).
  void addLoadingCircle();
  // The indicator's share of "setGlobalAlpha": an alpha of 1 or more drops it;
  // below 1 (not NaN) one is made unless the first screen is up, one exists
  // or it is switched off; one that remains takes (1 - alpha - 0.8) * 5.
  void applyGlobalAlpha(double alpha);
  // Spins `view` about z by `rotations` turns per `duration` seconds, repeated.
  static void runSpinAnimationOnView(const std::shared_ptr<vz::ui::View>& view, double duration, double rotations,
                                     float repeatCount);

  const std::shared_ptr<vz::ui::ImageView>& firstScreen() const { return firstScreen_; }
  const std::shared_ptr<vz::media::AudioPlayer>& firstAudioPlayer() const { return firstAudioPlayer_; }
  const std::shared_ptr<vz::ui::View>& loadingView() const { return loadingView_; }
  bool showLoadingCircle() const { return showLoadingCircle_; }

 private:
  std::shared_ptr<vz::ui::View> loadingView_;
  bool showLoadingCircle_ = true;
  std::shared_ptr<vz::ui::ImageView> firstScreen_;
  std::shared_ptr<vz::media::AudioPlayer> firstAudioPlayer_;
};
