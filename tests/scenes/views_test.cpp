// Draw region, focus markers, global alpha, loading indicator and first
// screen, on the platform's view tree with the clock advanced by the host.
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "VuvaZIV/ios/VuvaZIVIosExtension/GlobalVars.h"
#include "host/gl/png_write.h"
#include "platform/audio/audio_output.h"
#include "platform/log.h"
#include "platform/media/audio_player.h"
#include "platform/ui/application.h"
#include "tests/scenes/scene_helpers.h"
#include "tests/support/eventually.h"

namespace vz::test {
namespace {

using ui::Application;

// No GL context is made, since the tests using this check the view tree and the sound output and
// read no pixels back. The stage size matters where an expected centre or logo scale follows from
// it.
std::unique_ptr<World> viewWorld(int w = 1280, int h = 720) {
  World::Stage o;
  o.width = w;
  o.height = h;
  o.gl = host::GlMode::None;
  return World::started(o);
}

// Passes the number on as it is, so a test can also send values past 1 or a NaN and see how the
// controller takes them.
void alpha(World& w, double a) { w.call("setGlobalAlpha", {N(a)}); }

// Runs on the default 64 by 36 stage with GL, unlike the other tests here, because it has to read
// drawn pixels back.
TEST(DrawRegion, SetdrawLogsAndNothingVisibleIsDrawnBeforeIt) {
  auto w = World::started();
  ASSERT_TRUE(w);
  w->addAsset("grey", flatClip(64, 36, {{200, 128, 128}}).bytes);
  w->call("initBink");
  ASSERT_TRUE(w->loadVideo("grey"));
  ASSERT_TRUE(w->nextFrame());
  std::vector<uint8_t> px = w->drawAndRead();
  // The bytes are added as ints, so the sum cannot wrap and is 0 only when red, green and blue are
  // all 0. The alpha byte is left out.
  for (size_t i = 0; i < px.size(); i += 4) ASSERT_EQ(px[i] + px[i + 1] + px[i + 2], 0) << "pixel " << i / 4;

  LogCapture log;
  // On the 64 by 36 stage this rectangle covers x 32 to 64 and y 0 to 18, counted from the top.
  // The probes below sit at its centre (48, 9), to its left (16, 9) and under it (48, 27).
  w->setdraw(0.5, 0, 1, 0.5);
  EXPECT_TRUE(log.contains("[Bink Cpp] set draw: 0.500000, 0.000000, 1.000000, 0.500000"));
  px = w->drawAndRead();
  EXPECT_TRUE(pixelNear(px, 64, 48, 9, studioRgb(200, 128, 128), 3));  // top right quarter
  EXPECT_TRUE(pixelNear(px, 64, 16, 9, {0, 0, 0}, 0));
  EXPECT_TRUE(pixelNear(px, 64, 48, 27, {0, 0, 0}, 0));
}

TEST(Focus, MarkersAreRedTitledButtonsInOneContainerOnTopOfTheKeyWindow) {
  auto w = viewWorld();
  ASSERT_TRUE(w);
  BinkController* c = w->controller();
  w->call("focusClear");  // nothing to clear: harmless
  EXPECT_EQ(c->drawRegion().focusContainer(), nullptr);
  // The function takes title, x, y, width, height.
  w->call("focusAdd", {S("Door"), N(10), N(20), N(30),
                       N(40)});
  w->call("focusAdd", {S("Key"), N(100), N(5), N(8),
                       N(9)});
  ASSERT_NE(c->drawRegion().focusContainer(), nullptr);
  auto window = Application::shared().keyWindow();
  // The last subview is drawn on top, so being at the back of the list means the markers lie over
  // everything else in the window.
  EXPECT_EQ(window->subviews().back(), c->drawRegion().focusContainer());
  ASSERT_EQ(c->drawRegion().focusContainer()->subviews().size(), 2u);
  // Subviews keep the order in which they were added, so index 0 is the first marker, "Door".
  auto door = std::dynamic_pointer_cast<ui::Button>(c->drawRegion().focusContainer()->subviews()[0]);
  ASSERT_TRUE(door);
  EXPECT_EQ(door->title(), "Door");
  EXPECT_EQ(door->frame(), ui::Rect(10, 20, 30, 40));
  EXPECT_EQ(door->backgroundColor(), ui::Color::red());

  // Held here so that the container can still be asked for its superview once the controller has
  // let go of it.
  ViewRef container = c->drawRegion().focusContainer();
  w->call("focusClear");
  EXPECT_EQ(c->drawRegion().focusContainer(), nullptr);
  EXPECT_EQ(container->superview(), nullptr);
}

TEST(GlobalAlpha, FadesTheRootViewAndShowsTheLoadingIndicatorWhenNearlyOut) {
  auto w = viewWorld();
  ASSERT_TRUE(w);
  BinkController* c = w->controller();
  auto tv = ui::View::create();
  // This is global state rather than part of the world, so it is set back to null at the end of
  // the test.
  GlobalVars::setTVControls(tv);
  // The rows run in order on one world and build on each other: 1 must remove the indicator the
  // earlier rows made, 0.9 must bring one back and 1.5 must remove it again. The expected
  // indicator alphas fit a straight ramp from 1 at alpha 0 through 0.5 at alpha 0.1, which reaches
  // 0 at alpha 0.2; at 0.5 and 0.9 the indicator therefore exists but is invisible.
  struct Step {
    double alpha;
    bool indicator;
    double indicatorAlpha;
  } steps[] = {{0.5, true, 0}, {0.1, true, 0.5}, {0, true, 1}, {1, false, 0}, {0.9, true, 0}, {1.5, false, 0}};
  for (const Step& s : steps) {
    alpha(*w, s.alpha);
    ASSERT_EQ(c->firstScreenViews().loadingView() != nullptr, s.indicator) << s.alpha;
    if (s.indicator) {
      EXPECT_NEAR(c->firstScreenViews().loadingView()->alpha(), s.indicatorAlpha, 1e-9) << s.alpha;
    }
    // Only the upper end needs clamping, as no row is negative: 1.5 is expected to arrive at the
    // views as 1.
    double clamped = std::fmin(s.alpha, 1.0);
    EXPECT_DOUBLE_EQ(w->host()->rootView()->alpha(), clamped) << s.alpha;
    EXPECT_DOUBLE_EQ(tv->alpha(), clamped) << s.alpha;
    ASSERT_TRUE(c->movies().videoView() && c->movies().videoMenuButton());
    EXPECT_DOUBLE_EQ(c->movies().videoView()->alpha(), clamped) << s.alpha;
    EXPECT_DOUBLE_EQ(c->movies().videoMenuButton()->alpha(), clamped) << s.alpha;
  }
  GlobalVars::setTVControls(nullptr);
}

TEST(GlobalAlpha, LoadingIndicatorSpinsBehindTheRootViewAtTheCentre) {
  auto w = viewWorld(640, 360);
  ASSERT_TRUE(w);
  BinkController* c = w->controller();
  alpha(*w, 0.05);
  ASSERT_TRUE(c->firstScreenViews().loadingView());
  auto window = Application::shared().keyWindow();
  EXPECT_EQ(c->firstScreenViews().loadingView()->superview(), w->host()->rootView()->superview());
  EXPECT_EQ(window->subviews().front(), c->firstScreenViews().loadingView());  // at the back
  EXPECT_EQ(c->firstScreenViews().loadingView()->center(), (ui::Point{320, 180}));
  ASSERT_EQ(c->firstScreenViews().loadingView()->subviews().size(), 1u);
  // Half of 69 is 34.5, so the picture is centred on its parent's origin.
  EXPECT_EQ(c->firstScreenViews().loadingView()->subviews()[0]->frame(), ui::Rect(-34.5, -34.5, 69, 69));

  auto spin = c->firstScreenViews().loadingView()->layer().animationForKey("rotationAnimation");
  ASSERT_TRUE(spin);
  EXPECT_EQ(spin->keyPath, "transform.rotation.z");
  ASSERT_TRUE(spin->toValue);
  // The expected value goes through float because the comparison is exact: the double product has
  // digits that a float drops.
  EXPECT_EQ(spin->toValue->scalar(), double(float(2 * M_PI * 0.7)));
  EXPECT_DOUBLE_EQ(spin->duration, 0.7);
  // Each repeat goes on from the angle where the last one ended. Without this the picture would
  // jump back from 0.7 of a turn to 0 at every repeat.
  EXPECT_TRUE(spin->cumulative);
  EXPECT_EQ(spin->repeatCount, FLT_MAX);
  // One full turn per second, steadily: after 10.5 s it is half way round.
  w->host()->tick(10.5);
  // In 10.5 s the 0.7 s animation runs 15 times, and 15 times 0.7 is 10.5 turns, which leaves half
  // a turn. Adding a full turn before the remainder makes a half turn reported as minus pi come
  // out as pi too.
  double angle =
      std::fmod(c->firstScreenViews().loadingView()->presentedTransform().rotationAngle() + 2 * M_PI, 2 * M_PI);
  EXPECT_NEAR(angle, M_PI, 1e-3);
}

TEST(GlobalAlpha, NoIndicatorWhileTheFirstScreenIsUpOrWhenSwitchedOff) {
  auto w = viewWorld();
  ASSERT_TRUE(w);
  BinkController* c = w->controller();
  alpha(*w, std::nan(""));  // neither less than 1 nor 1 or more
  EXPECT_EQ(c->firstScreenViews().loadingView(), nullptr);
  w->call("startFirstScreen");
  alpha(*w, 0);
  EXPECT_EQ(c->firstScreenViews().loadingView(), nullptr);
  // The first screen has to be gone before the next part, or it alone could explain the missing
  // indicator and the switch would go untested.
  w->call("endFirstScreen");

  w->call("shouldShowLoadingCircle", {Value::makeBoolean(false)});
  alpha(*w, 0);
  EXPECT_EQ(c->firstScreenViews().loadingView(), nullptr);
  w->call("shouldShowLoadingCircle", {Value::makeBoolean(true)});
  alpha(*w, 0);
  ASSERT_NE(c->firstScreenViews().loadingView(), nullptr);
  // An indicator made earlier stays while switched off, until an alpha of 1.
  w->call("shouldShowLoadingCircle", {Value::makeBoolean(false)});
  alpha(*w, 0.1);
  EXPECT_NE(c->firstScreenViews().loadingView(), nullptr);
  alpha(*w, 1);
  EXPECT_EQ(c->firstScreenViews().loadingView(), nullptr);
}

TEST(GlobalAlpha, WithoutTheRootViewTheIndicatorIsMadeOnceAndShownNowhere) {
  auto w = viewWorld();
  ASSERT_TRUE(w);
  BinkController* c = w->controller();
  // The indicator is otherwise placed beside the root view in the root view's parent. With the
  // root view detached there is no such parent to put it in.
  w->host()->rootView()->removeFromSuperview();
  alpha(*w, 0.5);
  ASSERT_NE(c->firstScreenViews().loadingView(), nullptr);
  EXPECT_EQ(c->firstScreenViews().loadingView()->superview(), nullptr);
  // Keeping the first indicator alive past the alpha of 1 also means that the one made at the end
  // cannot land at the same address and compare equal to it.
  ViewRef first = c->firstScreenViews().loadingView();
  alpha(*w, 0.1);
  EXPECT_EQ(c->firstScreenViews().loadingView(), first);
  alpha(*w, 1);
  EXPECT_EQ(c->firstScreenViews().loadingView(), nullptr);
  alpha(*w, 0.1);
  EXPECT_NE(c->firstScreenViews().loadingView(), first);
}

// A logo image and an intro sound in the bundle.
void addFirstScreenResources(World& w, bool logo, bool sound) {
  if (logo) {
    // An opaque white picture. Its 200 by 100 size is what the logo test expects as the bounds of
    // the logo view.
    std::vector<uint8_t> rgba(200 * 100 * 4, 255);
    // A failed ASSERT returns from this helper only, not from the test that called it, and it
    // compiles only in a function returning void.
    ASSERT_TRUE(gl::writePng((w.bundle() / "quorvantixlogo.png").string(), rgba.data(), 200, 100, true));
  }
  if (sound) {
    // The file name has spaces, hence the quotes around the path. With -nostdin and -y ffmpeg
    // neither reads the terminal nor stops to ask about overwriting.
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.3 '" +
                      (w.bundle() / "intro to MENU.mp3").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "the ffmpeg command cannot make an mp3";
  }
}

TEST(FirstScreen, LogoFadesInAndGrowsBehindTheRootViewOnTheHostClock) {
  // The scales follow the window height: half the height gives half the scale. In both rows the
  // logo starts at 0.8 of its final scale, as 0.32 is to 0.4.
  struct Case {
    int height;
    double from, to;
  } cases[] = {{720, 0.32, 0.4}, {360, 0.16, 0.2}};
  for (const Case& k : cases) {
    // The multiplication must come first in integers: 720 * 16 / 9 is 1280, while 16 / 9 alone
    // would be cut to 1.
    auto w = viewWorld(k.height * 16 / 9, k.height);
    ASSERT_TRUE(w);
    addFirstScreenResources(*w, true, false);
    BinkController* c = w->controller();
    LogCapture log;
    w->call("startFirstScreen");
    EXPECT_TRUE(log.contains("startFirstScreen"));
    ASSERT_TRUE(c->firstScreenViews().firstScreen());
    auto window = Application::shared().keyWindow();
    EXPECT_EQ(window->subviews().front(), c->firstScreenViews().firstScreen()) << "behind the root view";
    EXPECT_EQ(c->firstScreenViews().firstScreen()->center(), window->center());
    EXPECT_EQ(c->firstScreenViews().firstScreen()->bounds().size, (ui::Size{200, 100}));

    // The presented values are those of the running animation at the host's clock, so they change
    // only as the test ticks it.
    EXPECT_NEAR(c->firstScreenViews().firstScreen()->presentedTransform().scaleX(), k.from, 1e-6) << k.height;
    EXPECT_NEAR(c->firstScreenViews().firstScreen()->presentedAlpha(), 0, 1e-9);
    w->host()->tick(1);  // the delay
    EXPECT_NEAR(c->firstScreenViews().firstScreen()->presentedTransform().scaleX(), k.from, 1e-6) << k.height;
    w->host()->tick(2);  // half of the fade (the default curve is symmetric), part of the growth
    EXPECT_NEAR(c->firstScreenViews().firstScreen()->presentedAlpha(), 0.5, 1e-6);
    double mid = c->firstScreenViews().firstScreen()->presentedTransform().scaleX();
    // The margins show that the growth is really under way, not resting at either end.
    EXPECT_GT(mid, k.from + 1e-3);
    EXPECT_LT(mid, k.to - 1e-3);
    // The ticks add up to 6.5 s. After the 1 s delay, 2 s was half of the fade, so the fade ends
    // at 5 s, and by now the growth has finished as well.
    w->host()->tick(3.5);
    EXPECT_NEAR(c->firstScreenViews().firstScreen()->presentedAlpha(), 1, 1e-9);
    EXPECT_NEAR(c->firstScreenViews().firstScreen()->presentedTransform().scaleX(), k.to, 1e-6) << k.height;
    EXPECT_NEAR(c->firstScreenViews().firstScreen()->presentedTransform().scaleY(), k.to, 1e-6) << k.height;

    w->call("stopFirstScreen");
    // Half the alpha after 0.5 s means a fade out of 1 s; the next tick takes the clock to 1.1 s,
    // just past its end.
    w->host()->tick(0.5);
    EXPECT_NEAR(c->firstScreenViews().firstScreen()->presentedAlpha(), 0.5, 1e-6);
    w->host()->tick(0.6);
    EXPECT_NEAR(c->firstScreenViews().firstScreen()->presentedAlpha(), 0, 1e-9);
    EXPECT_EQ(c->firstScreenViews().firstScreen()->superview(), window) << "stop leaves the logo in the window";

    ViewRef logo = c->firstScreenViews().firstScreen();
    w->call("endFirstScreen");
    EXPECT_EQ(c->firstScreenViews().firstScreen(), nullptr);
    EXPECT_EQ(logo->superview(), nullptr);
    w->call("endFirstScreen");  // twice is harmless
    w->call("stopFirstScreen");
  }
}

TEST(FirstScreen, IntroSoundPlaysOnceAndStopsWithTheEnd) {
  auto w = viewWorld();
  ASSERT_TRUE(w);
  addFirstScreenResources(*w, true, true);
  audio::RecordingOutput& out = w->fakes().audio;
  BinkController* c = w->controller();
  w->call("startFirstScreen");
  ASSERT_TRUE(c->firstScreenViews().firstAudioPlayer());
  EXPECT_EQ(c->firstScreenViews().firstAudioPlayer()->numberOfLoops(), 0);
  EXPECT_TRUE(c->firstScreenViews().firstAudioPlayer()->isPlaying());
  // The output stream may open a little after the call returns, so the test waits for the first
  // one before it checks that there is exactly one.
  ASSERT_TRUE(eventually([&] { return out.streamCount() != 0; }));
  ASSERT_EQ(out.streamCount(), 1u);
  // The command that made the file names no sample rate, and ffmpeg's sine source defaults to
  // 44100.
  EXPECT_EQ(out.record(0).rate, 44100);
  w->call("endFirstScreen");
  EXPECT_EQ(c->firstScreenViews().firstAudioPlayer(), nullptr);
  // Ending the screen must also drop sound already queued on the output, which would otherwise
  // play on after the player is gone.
  EXPECT_GE(out.record(0).clears, 1);
}

TEST(FirstScreen, MissingLogoAndSoundAreLoggedAndSkipped) {
  auto w = viewWorld();
  ASSERT_TRUE(w);
  BinkController* c = w->controller();
  LogCapture log;
  w->call("startFirstScreen");
  ASSERT_TRUE(c->firstScreenViews().firstScreen());
  // The view is made even without a picture, only with no size, so the first screen still counts
  // as up until it is ended.
  EXPECT_EQ(c->firstScreenViews().firstScreen()->bounds().size, (ui::Size{0, 0}));
  EXPECT_EQ(c->firstScreenViews().firstAudioPlayer(), nullptr);
  EXPECT_TRUE(log.containsPrefix("[Bink ObjC] first screen: no image quorvantixlogo.png"));
  EXPECT_TRUE(log.containsPrefix("[Bink ObjC] first screen: no sound"));
  w->call("endFirstScreen");
  EXPECT_EQ(c->firstScreenViews().firstScreen(), nullptr);
}

TEST(FirstScreen, StartingAgainReplacesTheLogoAndTheSound) {
  auto w = viewWorld();
  ASSERT_TRUE(w);
  addFirstScreenResources(*w, true, false);
  BinkController* c = w->controller();
  w->call("startFirstScreen");
  ViewRef first = c->firstScreenViews().firstScreen();
  w->call("startFirstScreen");
  EXPECT_NE(c->firstScreenViews().firstScreen(), first);
  EXPECT_EQ(first->superview(), nullptr) << "the earlier logo would stay on screen for good";
  w->call("endFirstScreen");
  // Looks through the window itself, since a logo left behind by the second start would no longer
  // be reachable through the controller.
  for (const auto& v : Application::shared().keyWindow()->subviews()) EXPECT_NE(v->className(), "UIImageView");
}

}  // namespace
}  // namespace vz::test
