// Screenshots and sharing through the function table on the real host: the
// capture drawn by the host's compositor on the headless GL stage, the
// flash and holder animations and the delays on the host clock, the picture
// saved as a PNG file and the share sheet's record.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/photos/photos.h"
#include "tests/devices/device_world.h"

namespace vz::test {
namespace {

// Small enough to compare whole pictures: matchesStage() visits 80 * 48 = 3840 pixels.
constexpr int W = 80, H = 48;

class Screenshots : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, which is why the tests use the world
  // without checking it again.
  void SetUp() override {
    World::Stage o;
    o.width = W;
    o.height = H;
    world = World::started(o);
    ASSERT_TRUE(world);
    ui::Application::shared().clearPresentations();
  }
  // Looks the controller up on each call. Once the context is destroyed there is none to refer to,
  // so the finalization test does not use it after that point.
  BinkController& c() { return *world->controller(); }
  // One host frame whose stage shows a green block drawn by GL at
  // (8, 4) from the bottom left, 16 × 8 pixels.
  void drawStage() {
    world->host()->frame(0, [] {
      // The scissor box confines glClear to the block; without it the whole stage would turn
      // green.
      glEnable(GL_SCISSOR_TEST);
      glScissor(8, 4, 16, 8);
      glClearColor(0, 1, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      // Scissoring is GL state that outlasts this callback, so it is switched off before it can
      // clip later drawing.
      glDisable(GL_SCISSOR_TEST);
      return true;
    });
  }
  // Only requests the capture: the picture and its holder exist after the host clock has moved
  // 0.05 s. The scale is the size the holder shrinks to, so 1 leaves it full-screen.
  void take(double scale) {
    world->call("takeScreenshot", {N(scale)});
  }
  std::unique_ptr<World> world;
};

// What the stage and its views show: black, the GL block the right way up
// (rows 36..43 from the top), a red view at (40, 10, 20, 10) over it.
std::array<int, 3> expected(int x, int y) {
  if (x >= 40 && x < 60 && y >= 10 && y < 20) return {255, 0, 0};
  // GL counts rows from the bottom, the picture from the top: the block's lower edge at 4 and
  // upper edge at 12 become 48 - 4 = 44 and 48 - 12 = 36.
  if (x >= 8 && x < 24 && y >= H - 12 && y < H - 4) return {0, 255, 0};
  return {0, 0, 0};
}

::testing::AssertionResult matchesStage(const ui::Image& img) {
  // The size is checked first because the pixel comparison uses W as the row length. It then stops
  // at the first pixel that is off by more than the tolerance of 2 and passes on that pixel's
  // message.
  if (img.pixelWidth() != W || img.pixelHeight() != H)
    return ::testing::AssertionFailure() << "size " << img.pixelWidth() << "x" << img.pixelHeight();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      auto r = pixelNear(img.rgba(), W, x, y, expected(x, y), 2);
      if (!r) return r;
    }
  return ::testing::AssertionSuccess();
}

TEST_F(Screenshots, TheSavedPictureIsWhatTheStageAndItsViewsDrew) {
  TempDir dir;
  photos::setLibrary(photos::makeFolderLibrary(dir.path()));
  auto red = std::make_shared<ui::View>(ui::Rect(40, 10, 20, 10));
  red->setBackgroundColor(ui::Color::red());
  // Added to the stage view itself, since the capture draws that view's hierarchy, and before the
  // frame and the capture.
  world->host()->stageView()->addSubview(red);
  drawStage();
  take(0.5);
  world->host()->tick(0.049);
  EXPECT_FALSE(c().screenshots().lastSavedImage()) << "the capture waits 0.05 s";
  // 0.049 + 0.002 = 0.051 s, just past the delay, so the two checks enclose the moment of capture.
  world->host()->tick(0.002);
  ASSERT_TRUE(c().screenshots().lastSavedImage());
  EXPECT_TRUE(matchesStage(*c().screenshots().lastSavedImage()));

  world->call("downloadScreenshot");
  std::vector<std::filesystem::path> files;
  ASSERT_TRUE(waitFor(world->host(), [&] {
    // The condition is polled, so the list starts afresh each time. It holds only when the folder
    // has exactly one entry and that entry ends in .png.
    files.clear();
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path());
    return files.size() == 1 && files[0].extension() == ".png";
  }));
  // Reading the file back checks the encoding too: the colours, the size and the row order must
  // survive it.
  auto png = ui::Image::fromPNGFile(files[0]);
  ASSERT_TRUE(png);
  EXPECT_TRUE(matchesStage(*png));
}

TEST_F(Screenshots, FlashAndHolderAnimateOnTheHostClock) {
  drawStage();
  take(0.5);
  // The flash exists as soon as the call returns, while the holder has to wait for the delayed
  // capture.
  ASSERT_TRUE(c().screenshots().whiteFlash());
  auto root = world->host()->rootView();
  EXPECT_EQ(root->subviews().back(), c().screenshots().whiteFlash()) << "the flash is the root view's top subview";
  // The flash has this fixed size even on the 80 × 48 stage.
  EXPECT_EQ(c().screenshots().whiteFlash()->frame(), ui::Rect(0, 0, 1920, 1080));
  EXPECT_DOUBLE_EQ(c().screenshots().whiteFlash()->presentedAlpha(), 1.0);
  world->host()->tick(0.05);
  auto holder = c().screenshots().screenShotHolder();
  ASSERT_TRUE(holder);
  EXPECT_EQ(world->host()->stageView()->subviews().back(), holder);
  EXPECT_EQ(holder->bounds().size, (ui::Size{W, H}));
  EXPECT_NEAR(holder->presentedTransform().a, 1.0, 1e-9) << "starts full-screen";
  // transform() already gives the end value, while presentedTransform() gives what is on screen at
  // the current host time.
  EXPECT_NEAR(holder->transform().a, 0.5, 1e-9);
  // The clock now stands at 0.05 + 0.15 = 0.2 s after the call, where the flash is half faded.
  world->host()->tick(0.15);
  EXPECT_NEAR(c().screenshots().whiteFlash()->presentedAlpha(), 0.5, 1e-6);
  // 0.15 + 0.35 = 0.5 s after the holder appeared. Half way from 1.0 to 0.5 is 0.75.
  world->host()->tick(0.35);
  EXPECT_NEAR(holder->presentedTransform().a, 0.75, 1e-6) << "ease in, ease out: half way at half time";
  // 1.1 s after the holder appeared, so both animations have reached their end values.
  world->host()->tick(0.6);
  EXPECT_DOUBLE_EQ(c().screenshots().whiteFlash()->presentedAlpha(), 0.0);
  EXPECT_NEAR(holder->presentedTransform().a, 0.5, 1e-9);
  EXPECT_TRUE(c().screenshots().whiteFlash()->superview()) << "the transparent flash stays";
}

TEST_F(Screenshots, AFinalizedControllersDelayedCaptureShowsNothing) {
  drawStage();
  take(0.5);
  const size_t stageViews = world->host()->stageView()->subviews().size();
  // Destroys the controller while its capture is still queued. The instance count of zero then
  // shows that the queued work does not keep it alive.
  world->host()->extension()->destroyContext(world->object());
  EXPECT_EQ(BinkController::liveInstances(), 0);
  // Starts after the destruction, so that only what the delayed capture might log is collected.
  LogCapture log;
  world->host()->tick(0.1);
  EXPECT_FALSE(log.containsPrefix("drawView.frame")) << "the queued capture holds the screenshots weakly";
  EXPECT_EQ(world->host()->stageView()->subviews().size(), stageViews) << "no picture over the stage";
}

TEST_F(Screenshots, TwoCapturesInARowLeaveOnlyTheSecond) {
  drawStage();
  take(1);
  world->host()->tick(0.05);
  // Holding the first holder and image keeps them alive, so the later pointer comparisons cannot
  // be confused by a new object at a reused address.
  auto first = c().screenshots().screenShotHolder();
  auto firstImage = c().screenshots().lastSavedImage();
  ASSERT_TRUE(first);
  // The first holder goes with the call itself; the checks come before the clock moves, when the
  // second capture is still waiting.
  take(1);
  EXPECT_FALSE(c().screenshots().screenShotHolder()) << "removed at once";
  EXPECT_FALSE(first->superview());
  world->host()->tick(0.05);
  ASSERT_TRUE(c().screenshots().screenShotHolder());
  EXPECT_NE(c().screenshots().screenShotHolder(), first);
  EXPECT_NE(c().screenshots().lastSavedImage(), firstImage);
  // Counts image views only, since the stage may have subviews of other kinds.
  int holders = 0;
  for (const auto& v : world->host()->stageView()->subviews())
    if (std::dynamic_pointer_cast<ui::ImageView>(v)) ++holders;
  EXPECT_EQ(holders, 1);
}

TEST_F(Screenshots, DismissalFadesAndRemovesEverythingAfterItsDelay) {
  drawStage();
  take(1);
  world->call("cancelScreenshot");  // within 0.05 s: no holder yet, nothing happens
  world->host()->tick(0.05);
  ASSERT_TRUE(c().screenshots().screenShotHolder());
  // Well past the time a dismissal takes, so one started by the early call would have removed the
  // holder by now.
  world->host()->tick(1);
  ASSERT_TRUE(c().screenshots().screenShotHolder()) << "the early dismissal did nothing";
  // Kept here because the controller lets go of its flash at the end, and the test still has to
  // see that the view left its superview.
  auto flash = c().screenshots().whiteFlash();

  world->call("cancelScreenshot");
  EXPECT_DOUBLE_EQ(c().screenshots().screenShotHolder()->presentedAlpha(), 1.0);
  // Half of the opacity is gone after 0.25 s. The next two ticks reach 0.54 and 0.56 s, which
  // places the removal between those times, after the fade.
  world->host()->tick(0.25);
  EXPECT_NEAR(c().screenshots().screenShotHolder()->presentedAlpha(), 0.5, 1e-6);
  world->host()->tick(0.29);
  EXPECT_TRUE(c().screenshots().screenShotHolder());
  world->host()->tick(0.02);
  EXPECT_FALSE(c().screenshots().screenShotHolder());
  EXPECT_FALSE(c().screenshots().whiteFlash());
  EXPECT_FALSE(c().screenshots().lastSavedImage());
  EXPECT_FALSE(flash->superview());

  // Nothing shown: a dismissal does nothing, later saves and shares neither.
  auto lib = std::make_shared<photos::RecordingLibrary>();
  photos::setLibrary(lib);
  // Comparing the queue's length shows that none of the three calls schedules any work; the tick
  // after it would bring out a late effect.
  const size_t pending = dispatch::mainQueue().pending();
  world->call("cancelScreenshot");
  world->call("downloadScreenshot");
  world->call("shareScreenshot", {N(1), N(2)});
  EXPECT_EQ(dispatch::mainQueue().pending(), pending);
  world->host()->tick(1);
  EXPECT_TRUE(lib->saved().empty());
  EXPECT_TRUE(presentedSince().empty());
}

TEST_F(Screenshots, ShareTwiceAnchorsBothSheetsAtTheFirstPoint) {
  drawStage();
  take(1);
  world->host()->tick(0.05);
  auto rootVC = world->host()->rootViewController();
  std::vector<ui::Point> anchors;
  for (ui::Point p : {ui::Point{100, 50}, ui::Point{300, 200}}) {
    world->call("shareScreenshot", {N(p.x), N(p.y)});
    auto sheet = std::dynamic_pointer_cast<photos::ActivityViewController>(rootVC->presentedViewController());
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->activityItems().size(), 2u);
    // Compares pointers: the sheet shares the saved image object itself, not a copy.
    EXPECT_EQ(sheet->activityItems()[0].image, c().screenshots().lastSavedImage());
    EXPECT_EQ(sheet->activityItems()[1].describe(), "text SOCIAL");
    EXPECT_EQ(sheet->excludedActivityTypes(),
              (std::vector<std::string>{photos::kActivityTypeAirDrop, photos::kActivityTypeAssignToContact,
                                        photos::kActivityTypeSaveToCameraRoll, photos::kActivityTypeAddToReadingList,
                                        photos::kActivityTypePostToVimeo, photos::kActivityTypeOpenInIBooks}));
    ASSERT_TRUE(sheet->popoverAnchor());
    anchors.push_back(*sheet->popoverAnchor());
    // The first sheet has to be gone before the second call, so that the controller read next is
    // the new sheet.
    rootVC->dismissViewController(false);
    world->host()->tick(0);
  }
  EXPECT_EQ(anchors[0], (ui::Point{100, 50}));
  // The second call passed (300, 200), yet the anchor stays at (100, 50): the view placed by the
  // first share is used again.
  EXPECT_EQ(anchors[1], (ui::Point{100, 50}));
  EXPECT_EQ(c().screenshots().sharePosition()->superview(), world->host()->rootView());
}

TEST_F(Screenshots, ACaptureWithNoStageIsLoggedAndLeavesNothing) {
  // This reference keeps the stage view alive while it is out of the hierarchy, so it can be put
  // back at the end.
  auto stage = world->host()->stageView();
  stage->removeFromSuperview();
  vz::LogCapture log;
  take(1);
  world->host()->tick(0.05);
  EXPECT_FALSE(c().screenshots().lastSavedImage());
  EXPECT_FALSE(c().screenshots().screenShotHolder());
  EXPECT_TRUE(log.contains("drawGlToImage: no stage view to capture"));
  world->host()->rootView()->addSubview(stage);
}

// Stands outside the fixture because SetUp starts a world with the default GL mode, and this one
// needs a world without GL.
TEST(ScreenshotsWithoutGL, ACaptureThatGivesNothingLeavesNoPictureAndNoHolder) {
  World::Stage o;
  o.gl = host::GlMode::None;
  auto world = World::started(o);
  ASSERT_TRUE(world);
  world->call("takeScreenshot", {N(1)});
  world->host()->tick(0.1);
  EXPECT_FALSE(world->controller()->screenshots().lastSavedImage());
  EXPECT_FALSE(world->controller()->screenshots().screenShotHolder());
  // The flash comes from the call itself, before the capture is tried, so it is there even though
  // the capture gave nothing.
  EXPECT_TRUE(world->controller()->screenshots().whiteFlash());
}

}  // namespace
}  // namespace vz::test
