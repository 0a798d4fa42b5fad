// Achievements through the function table on the real host, against the
// recording game service (completions on a worker thread) and the host clock.
#include <gtest/gtest.h>

#include "platform/games/games.h"
#include "tests/devices/device_world.h"

namespace vz::test {
namespace {

// Each test calls start() first, then submits through the function table and calls settle() before
// it looks at reports or the cache.
class Achievements : public ::testing::Test {
 protected:
  // The recording service goes in after the world has started, so it is the one in place for the
  // test. The presentations are cleared last, so that only screens the test causes are counted.
  void start(bool signedIn, const std::string& bundleId = "com.example.scenes") {
    World::Stage o;
    o.gl = host::GlMode::None;
    o.bundleId = bundleId;
    world = World::started(o);
    ASSERT_TRUE(world);
    gc = std::make_shared<games::RecordingService>();
    gc->authenticated = signedIn;
    games::setService(gc);
    ui::Application::shared().clearPresentations();
  }
  void submit(const std::string& id) { world->call("submitAchievement", {S(id)}); }
  size_t cached() { return world->controller()->earnedAchievementCache().size(); }
  // Every report completed and the main queue run.
  void settle() {
    // With no reports this holds at once, 0 == 0, so settle() also suits tests that expect none.
    // The tick afterwards runs what the completions left for the main queue.
    ASSERT_TRUE(waitFor(world->host(), [&] { return gc->completed() == int(gc->reports().size()); }));
    world->host()->tick(0);
  }

  std::unique_ptr<World> world;
  std::shared_ptr<games::RecordingService> gc;
};

TEST_F(Achievements, SignedInReportsEachIdentifierOnceAtFullAndCachesAfterSuccessOnly) {
  start(true);
  submit("ACH_A");
  EXPECT_EQ(cached(), 0u) << "the cache waits for the report's success";
  settle();
  EXPECT_EQ(cached(), 1u);
  ASSERT_EQ(gc->reports().size(), 1u);
  EXPECT_EQ(gc->reports()[0].achievements[0], std::make_pair(std::string("ACH_A"), 100.0));
  // The identifier is cached by now, so the count of reports stays at one.
  submit("ACH_A");
  settle();
  EXPECT_EQ(gc->reports().size(), 1u) << "reported once per run";
  EXPECT_EQ(gc->handlersInstalled(), 0) << "already authenticated: no handler";
  EXPECT_TRUE(world->controller()->achievements().didAuthGamecenter());
}

// The cache fills only on success, so it cannot hold back a second submission made before the
// first is answered. Both go out, and the cache still ends with a single entry.
TEST_F(Achievements, TwoQuickSubmissionsBothReport) {
  start(true);
  submit("ACH_Q");
  submit("ACH_Q");
  settle();
  EXPECT_EQ(gc->reports().size(), 2u);
  EXPECT_EQ(cached(), 1u);
}

TEST_F(Achievements, AFailedReportLeavesTheCacheEmptySoTheNextTries) {
  start(true);
  gc->failReports = true;
  submit("ACH_F");
  settle();
  EXPECT_EQ(cached(), 0u);
  gc->failReports = false;
  submit("ACH_F");
  settle();
  EXPECT_EQ(gc->reports().size(), 2u);
  EXPECT_EQ(cached(), 1u);
}

// Awards submitted while signed out are not kept for later: three submissions end in one report,
// the one made after the sign-in.
TEST_F(Achievements, SignedOutDropsTheAwardAuthenticatesOnceAndReportsAfterSignIn) {
  start(false);
  submit("ACH_S");
  submit("ACH_S");
  settle();
  EXPECT_TRUE(gc->reports().empty());
  EXPECT_EQ(cached(), 0u);
  EXPECT_EQ(gc->handlersInstalled(), 1) << "authentication attempted once";
  gc->changeAuthentication(true);
  // Lets the change of sign-in reach the controller before the next submission.
  world->host()->tick(0);
  submit("ACH_S");
  settle();
  EXPECT_EQ(gc->reports().size(), 1u);
  EXPECT_EQ(cached(), 1u);
  EXPECT_EQ(gc->handlersInstalled(), 1);
}

// The bundle identifier selects the edition. The player is signed out here, the state in which the
// full edition would install a handler.
TEST_F(Achievements, TheDemoEditionNeverTouchesGameCenter) {
  start(false, "com.example.scenes.demo");
  submit("ACH_D");
  world->call("showAchievements");
  world->host()->tick(1);
  EXPECT_EQ(gc->handlersInstalled(), 0);
  EXPECT_TRUE(gc->reports().empty());
  EXPECT_FALSE(world->controller()->achievements().didAuthGamecenter());
  EXPECT_TRUE(presentedSince().empty());
}

TEST_F(Achievements, TheScreenIsPresentedFromTheRootViewsControllerAndDismissedByItsDelegate) {
  start(true);
  world->call("showAchievements");
  auto root = world->host()->rootViewController();
  auto screen = std::dynamic_pointer_cast<games::GameCenterViewController>(root->presentedViewController());
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->viewState(), games::GameCenterViewController::kViewStateAchievements);
  const auto& p = ui::Application::shared().presentations();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].presenter, "CTStandaloneViewController");
  EXPECT_TRUE(p[0].animated);
  // Stands for the player closing the screen; the dismissal is checked after a turn of the main
  // loop.
  screen->finish();
  world->host()->tick(0);
  EXPECT_FALSE(root->presentedViewController());
  EXPECT_EQ(ui::Application::shared().presentations().back().kind, ui::Presentation::Kind::Dismissed);
}

TEST_F(Achievements, NoRootViewControllerShowsNothing) {
  start(true);
  world->host()->rootView()->removeFromSuperview();
  world->call("showAchievements");
  EXPECT_TRUE(presentedSince().empty());
  // Puts the view back so that the world is torn down with the hierarchy it started with.
  world->host()->keyWindow()->addSubview(world->host()->rootView());
}

}  // namespace
}  // namespace vz::test
