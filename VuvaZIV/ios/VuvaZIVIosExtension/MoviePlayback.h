// MoviePlayback: bundle movies ("<name>.mp4") played over the game in the
// movie views, the menu's button images in the top-right corner, a
// half-second fade-in and the start half a second later at rate 5/6.
//
// The movie views are made once by createViews and live as long as the
// object: the video controller's view (a 16:9 picture fitted to the key
// window's height), an empty sub-view holding the player's layer, and the
// button holder just outside the window's right edge; both top views hidden
// until a movie plays. The video controller also presents the recording preview.
//
// Thread: the host's main thread; the delayed start runs on the main queue.
// Ownership: held by a shared pointer (the delayed start holds it weakly, so
// a finalized controller's movie never starts); owns the views, the player,
// its layer and the two buttons, each replaced only by the next movie.
#pragma once

#include <memory>
#include <string>

class VideoController;
namespace vz::ui {
class View;
class Button;
class Image;
}  // namespace vz::ui
namespace vz::media {
class MoviePlayer;
class PlayerLayer;
}  // namespace vz::media

class MoviePlayback : public std::enable_shared_from_this<MoviePlayback> {
 public:
  // Makes the video controller and the movie views and adds them to the key
  // window (to no window without one); logs the frame it fitted.
  void createViews();
  // A name without a file still makes a player: it reports its error and plays nothing.
  void playAV(const std::string& name, double uiScale);
  // Shows (1) or hides (0) the home button at once; nothing before the first movie.
  void setShowVideoHome(bool show);
  // Drops the player and its layer and hides the views.
  void stopAV();
  // The share of "setGlobalAlpha": the video view and the button holder.
  void setAlpha(double alpha);
  // `image` scaled to width x height pixels (rounded), the same image when
  // the size is its own; null for no image or a size outside 1..16384.
  static std::shared_ptr<const vz::ui::Image> imageWithImage(const std::shared_ptr<const vz::ui::Image>& image,
                                                             double width, double height);

  const std::shared_ptr<VideoController>& videoController() const { return videoController_; }
  const std::shared_ptr<vz::ui::View>& videoView() const { return videoView_; }
  const std::shared_ptr<vz::ui::View>& videoSubView() const { return videoSubView_; }
  const std::shared_ptr<vz::ui::View>& videoMenuButton() const { return videoMenuButton_; }
  const std::shared_ptr<vz::media::MoviePlayer>& audioPlayer() const { return audioPlayer_; }
  const std::shared_ptr<vz::media::PlayerLayer>& avPlayerLayer() const { return avPlayerLayer_; }
  const std::shared_ptr<vz::ui::Button>& videoMenuButtonImage() const { return videoMenuButtonImage_; }
  const std::shared_ptr<vz::ui::Button>& videoHomeButtonImage() const { return videoHomeButtonImage_; }

 private:
  std::shared_ptr<vz::ui::Button> makeButton(const char* file, double u, bool home);

  std::shared_ptr<VideoController> videoController_;
  std::shared_ptr<vz::ui::View> videoView_;
  std::shared_ptr<vz::ui::View> videoSubView_;
  std::shared_ptr<vz::ui::View> videoMenuButton_;
  std::shared_ptr<vz::media::MoviePlayer> audioPlayer_;
  std::shared_ptr<vz::media::PlayerLayer> avPlayerLayer_;
  std::shared_ptr<vz::ui::Button> videoMenuButtonImage_;
  std::shared_ptr<vz::ui::Button> videoHomeButtonImage_;
};
