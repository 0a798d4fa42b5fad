// The game's screens as the player sees and answers them, on the real host
// and extension: each screen's layout at a small and a large screen (and
// what the frame shows of it), answered by title, Enter and Escape through
// its own path; a share sheet over an alert view; the preview's and the
// achievements screen's Done.
#include <gtest/gtest.h>

#include <algorithm>

#include "VuvaZIV/ios/VuvaZIVIosExtension/VideoController.h"
#include "host/screens.h"
#include "platform/games/games.h"
#include "platform/photos/photos.h"
#include "platform/recorder/recorder.h"
#include "platform/ui/alert.h"
#include "tests/devices/device_world.h"

namespace vz::test {
namespace {

// A view of a screen's tree and its frame in screen points.
struct Placed {
  // Shared ownership, so a view stays alive for the checks while the vector holds it, even once
  // its screen is dismissed.
  std::shared_ptr<ui::View> view;
  ui::Rect frame;
  std::string text;  // a label's text or a button's title
};

// Walks the tree depth first, each parent before its subviews. The origin goes through
// convertPointTo because a nested view's own frame is relative to its superview; the size is taken
// from the bounds.
void collect(const std::shared_ptr<ui::View>& v, std::vector<Placed>& out) {
  ui::Point o = v->convertPointTo({0, 0}, nullptr);
  std::string text;
  if (auto t = v->drawnText()) text = t->text;
  out.push_back({v, ui::Rect(o.x, o.y, v->bounds().size.width, v->bounds().size.height), text});
  for (const auto& s : v->subviews()) collect(s, out);
}

// The last of the host's views is the top screen. With no screen up the list is empty, so a later
// find gives null and the test's ASSERT reports it.
std::vector<Placed> topScreen(host::Host& host) {
  std::vector<Placed> out;
  auto views = host.screens().views();
  if (!views.empty()) collect(views.back(), out);
  return out;
}

// Exact match, first in tree order. The pointer points into `all`, so the vector must outlive it,
// and a missing text gives null.
const Placed* find(const std::vector<Placed>& all, const std::string& text) {
  for (const Placed& p : all)
    if (p.text == text) return &p;
  return nullptr;
}

// The slack of 0.01 point keeps floating-point layout sums from failing an edge that lies exactly
// on the outer one.
bool within(const ui::Rect& inner, const ui::Rect& outer) {
  return inner.minX() >= outer.minX() - 0.01 && inner.maxX() <= outer.maxX() + 0.01 && inner.minY() >= outer.minY() - 0.01 &&
         inner.maxY() <= outer.maxY() + 0.01;
}

// The parameter is the stage size in points. GoogleTest builds a new fixture for each test and
// size, so no world carries over; host() dereferences it and is usable only after start().
class Screens : public ::testing::TestWithParam<ui::Size> {
 protected:
  void start() {
    World::Stage o;
    o.width = int(GetParam().width);
    o.height = int(GetParam().height);
    world = World::started(o);
    ASSERT_TRUE(world);
    // The application object is shared by the whole process, so presentations left by an earlier
    // test would otherwise still count in this one.
    ui::Application::shared().clearPresentations();
  }
  ui::Rect screen() const { return ui::Rect(0, 0, GetParam().width, GetParam().height); }
  host::Host& host() { return *world->host(); }
  std::unique_ptr<World> world;
};

TEST_P(Screens, AnAlertIsCentredOverTheDimmedSceneAndAnsweredByItsButtons) {
  start();
  std::vector<std::string> ran;
  const std::string message =
      "The resources tagged C2 could not be loaded. The server refused the connection, and it will be tried again "
      "shortly. Please check your internet connection and try again.";
  auto alert = ui::AlertController::create("Error Downloading Scene", message, ui::AlertController::Style::Alert);
  alert->addAction({"Cancel", ui::AlertAction::Style::Cancel, [&] { ran.push_back("Cancel"); }});
  alert->addAction({"Retry", ui::AlertAction::Style::Default, [&] { ran.push_back("Retry"); }});
  ASSERT_TRUE(ui::presentOnKeyWindow(alert, true));

  auto all = topScreen(host());
  const Placed *cancel = find(all, "Cancel"), *retry = find(all, "Retry"), *title = find(all, "Error Downloading Scene"),
               *body = find(all, message);
  ASSERT_TRUE(cancel && retry && title && body);
  // The box is the buttons' superview. Its frame is in its parent's coordinates while the Placed
  // frames are in screen points, so comparing the two relies on that parent starting at the
  // screen's origin.
  const ui::Rect box = cancel->view->superview()->frame();
  EXPECT_NEAR(box.midX(), screen().midX(), 1);
  EXPECT_NEAR(box.midY(), screen().midY(), 1);
  EXPECT_TRUE(within(box, screen())) << box.size.width << "x" << box.size.height;
  for (const Placed* p : {cancel, retry, title, body}) EXPECT_TRUE(within(p->frame, box)) << p->text;
  EXPECT_EQ(cancel->frame.origin.y, retry->frame.origin.y) << "two actions side by side";
  EXPECT_LT(cancel->frame.origin.x, retry->frame.origin.x);
  EXPECT_LT(title->frame.maxY(), body->frame.minY() + 0.01);

  // The frame: the scene dimmed around the box, the box's own colour inside it.
  host().frame(0, [] { return true; });
  gl::Picture pic = host().screenPicture();
  // Red byte of the pixel at a point: rows are `width` pixels of four bytes. In a picture 320
  // wide, (1, 1) is byte (320 + 1) * 4 = 1284. One point is taken as one pixel.
  auto at = [&](double x, double y) { return pic.rgba[(size_t(y) * pic.width + size_t(x)) * 4]; };
  EXPECT_GT(at(box.minX() + 4, box.minY() + 4), 240);
  EXPECT_LT(at(1, 1), 40);
  // A screenshot draws the stage's hierarchy, where no alert is, as on the device.
  gl::Picture shot = host().snapshot(*host().stageView());
  // The check below indexes the screenshot with the on-screen box's coordinates, so it only means
  // something if both pictures have the same width. The spot that was above 240 on screen must be
  // dark here.
  ASSERT_EQ(shot.width, pic.width);
  EXPECT_LT(shot.rgba[(size_t(box.minY() + 4) * shot.width + size_t(box.minX() + 4)) * 4], 40);

  // Enter: the one action that is not a cancel; then Escape: the cancel action.
  EXPECT_TRUE(host().screens().pressDefault());
  host().tick(0);
  EXPECT_FALSE(host().rootViewController()->presentedViewController());
  // The same alert object goes up a second time, so its actions must survive the first answer.
  ASSERT_TRUE(ui::presentOnKeyWindow(alert, true));
  EXPECT_TRUE(host().screens().cancel());
  host().tick(0);
  // Comparing the whole list shows that each handler ran exactly once, and in the order of the key
  // presses.
  EXPECT_EQ(ran, (std::vector<std::string>{"Retry", "Cancel"}));
  EXPECT_FALSE(host().screens().anyUp());
}

TEST_P(Screens, TheShareSheetComesUpOverTheSavedAlertAndEachIsAnsweredInTurn) {
  start();
  // A fatal failure inside a helper only returns from that helper; this wrapper ends the test too,
  // as the later calls need the captured picture.
  ASSERT_NO_FATAL_FAILURE(captureScreenshot(*world));
  auto lib = std::make_shared<photos::RecordingLibrary>();
  // The recording library has to be in place before the download call, since its completed() count
  // is what the wait looks at.
  photos::setLibrary(lib);
  world->call("downloadScreenshot");
  ASSERT_TRUE(waitFor(world->host(), [&] { return lib->completed() == 1; }));
  host().tick(0);
  EXPECT_FALSE(host().rootViewController()->presentedViewController()) << "an alert view occupies no controller";
  world->call("shareScreenshot", {N(100), N(50)});
  // The cast gives null both when nothing is presented and when it is some other controller, so
  // one ASSERT covers both.
  auto sheet = std::dynamic_pointer_cast<photos::ActivityViewController>(host().rootViewController()->presentedViewController());
  ASSERT_TRUE(sheet);

  // The alert lies on top; answered, the sheet is the top screen.
  EXPECT_EQ(host().screens().buttonTitles(), std::vector<std::string>{"Continue"});
  ASSERT_TRUE(host().screens().tap("Continue"));
  host().tick(0);
  auto all = topScreen(host());
  const Placed* cancel = find(all, "Cancel");
  ASSERT_TRUE(cancel);
  EXPECT_FALSE(find(all, "Save Image")) << "excluded activities are not offered";
  EXPECT_TRUE(find(all, "SOCIAL"));
  const ui::Rect box = cancel->view->superview()->frame();
  EXPECT_TRUE(within(box, screen()));
  // Of the two sizes, 1280 takes the popover branch and 320 the sheet branch.
  if (GetParam().width >= 768) {
    EXPECT_TRUE(find(all, "Mail") && find(all, "Print")) << "a large screen shows every activity offered";
    // The call passed the anchor (100, 50): the popover's top is 8 points below it, at 58, and its
    // width must span x = 100.
    EXPECT_NEAR(box.minY(), 58, 0.5) << "a popover just below its anchor";
    EXPECT_TRUE(box.minX() <= 100 && box.maxX() >= 100);
  } else {
    EXPECT_NEAR(box.maxY(), GetParam().height, 0.01) << "a sheet at the bottom of a small screen";
  }
  EXPECT_TRUE(within(cancel->frame, box));
  ASSERT_TRUE(host().screens().cancel());
  host().tick(0);
  EXPECT_FALSE(host().rootViewController()->presentedViewController());
  EXPECT_FALSE(host().screens().anyUp());
}

TEST_P(Screens, ThePreviewsDoneRunsPreviewControllerDidFinish) {
  start();
  auto rec = std::make_shared<recorder::RecordingRecorder>();
  rec->movie = "/videos/clip.mp4";
  recorder::setShared(rec);
  world->call("startRecord");
  // Recording is stopped only after the start has been handled.
  ASSERT_TRUE(waitFor(world->host(), [&] { return rec->handled() == 1; }));
  world->call("stopRecord");
  // The preview is presented on the movies' own video controller, not on the root one the other
  // tests look at. The bool() is needed because a shared pointer converts to bool only explicitly.
  ASSERT_TRUE(waitFor(world->host(), [&] { return bool(world->controller()->movies().videoController()->presentedViewController()); }));
  auto all = topScreen(host());
  const Placed* done = find(all, "Done");
  ASSERT_TRUE(done);
  EXPECT_TRUE(within(done->frame, screen()));
  EXPECT_TRUE(find(all, "Preview"));
  ASSERT_TRUE(host().screens().pressDefault());
  ASSERT_TRUE(waitFor(world->host(), [&] { return !world->controller()->movies().videoController()->presentedViewController(); }));
  EXPECT_FALSE(host().screens().anyUp());
}

TEST_P(Screens, TheAchievementsScreenShowsThePlayerAndWhatWasAwarded) {
  start();
  auto gc = std::make_shared<games::RecordingService>();
  games::setService(gc);
  world->call("submitAchievement", {S("ACH_FIRST_SCENE")});
  // The award must be complete before the screen opens, as the label expected below counts it.
  ASSERT_TRUE(waitFor(world->host(), [&] { return gc->completed() == 1; }));
  world->call("showAchievements");
  auto all = topScreen(host());
  ASSERT_TRUE(find(all, "Done") && find(all, "Local Player") && find(all, "1 achievement"));
  const Placed* row = find(all, "ACH_FIRST_SCENE");
  ASSERT_TRUE(row);
  EXPECT_TRUE(within(row->frame, screen()));
  ASSERT_TRUE(host().screens().tap("Done"));
  ASSERT_TRUE(waitFor(world->host(), [&] { return !host().rootViewController()->presentedViewController(); }));
}

// Focus markers are red and show their titles (white text inside the red).
TEST_P(Screens, FocusMarkersShowTheirTitles) {
  start();
  // Draws a new frame, so the marker just added is in the picture, then counts white and red
  // pixels in the rectangle. Blended edge pixels may count as neither. Red must fill over half:
  // for 120 x 40, more than 2400 pixels.
  auto whiteInside = [&](const ui::Rect& r) {
    host().frame(0, [] { return true; });
    gl::Picture pic = host().screenPicture();
    int white = 0, red = 0;
    for (int y = int(r.minY()); y < int(r.maxY()); ++y)
      for (int x = int(r.minX()); x < int(r.maxX()); ++x) {
        const uint8_t* p = &pic.rgba[(size_t(y) * pic.width + size_t(x)) * 4];
        white += p[0] > 200 && p[1] > 200 && p[2] > 200;
        red += p[0] > 200 && p[1] < 40 && p[2] < 40;
      }
    EXPECT_GT(red, int(r.size.width * r.size.height / 2));
    return white;
  };
  const ui::Rect marker(10, 10, 120, 40);
  world->call("focusAdd", {S(""), N(marker.origin.x), N(marker.origin.y), N(marker.size.width), N(marker.size.height)});
  EXPECT_EQ(whiteInside(marker), 0);
  // Both markers use the same rectangle, so the first is cleared to leave the second drawn alone.
  // As the first showed no white, the white counted next comes from the title.
  world->call("focusClear");
  world->call("focusAdd", {S("Porte"), N(marker.origin.x), N(marker.origin.y), N(marker.size.width), N(marker.size.height)});
  EXPECT_GT(whiteInside(marker), 20);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Screens, ::testing::Values(ui::Size{320, 180}, ui::Size{1280, 720}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the sizes are cut to integers, as in "320x180".
                           return std::to_string(int(info.param.width)) + "x" + std::to_string(int(info.param.height));
                         });

}  // namespace
}  // namespace vz::test
