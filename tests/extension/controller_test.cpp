// BinkController creation, its settings and edition, the fixed views, the
// host-view lookups, "restart", the context's ownership and the status bar.
#include <gtest/gtest.h>

#include <cmath>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/UIViewExt.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/VideoController.h"
#include "platform/cloud/cloud.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"
#include "tests/support/world.h"

namespace vz::test {
namespace {

using vz::ui::Rect;

class Controller : public WorldTest {
 protected:
  // Four stored profiles plus the keys clearing must keep.
  void seedProfiles(bool clearSaves) {
    // Opens the defaults file by its path, which lets a test store values before the world starts.
    // The chapters run from 3 to 6.
    vz::UserDefaults prefs(world.defaultsPath());
    for (int i = 1; i <= 4; ++i) {
      prefs.setObject("profile_" + std::to_string(i), vz::plist::Dictionary{{"chapter", vz::plist::Value(i + 2)}});
    }
    prefs.setInteger("selectedProfile", 2);
    prefs.setInteger("didRate1", 1);
    prefs.setBool("clear_saves", clearSaves);
  }
  // Counts through the shared standard defaults, the view the running extension's settings are
  // read from in these tests. Each profile that is present adds 1.
  int storedProfiles() {
    int n = 0;
    for (int i = 1; i <= 4; ++i) n += !vz::UserDefaults::standard().objectForKey("profile_" + std::to_string(i)).isNone();
    return n;
  }
  // Finds the first line that begins with prefix. A miss fails the test and returns the number of
  // lines, which is past every real index, so callers can still compare the result.
  size_t indexOf(const vz::LogCapture& log, const std::string& prefix) {
    std::vector<std::string> lines = log.lines();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return i;
    ADD_FAILURE() << "not logged: " << prefix;
    return lines.size();
  }
};

TEST_F(Controller, VideoFrameFillsTheHeightAQuarterIn) {
  struct Case {
    int w, h;
    Rect frame;
    const char* line;
  };
  const Case cases[] = {
      {1000, 540, {10, 0, 960, 540},
       "!Window: (1000.000000,540.000000) videoframe: (10.000000,0.000000,960.000000,540.000000)"},
      {1024, 768, {(1024 - 4096.0 / 3) * 0.25, 0, 4096.0 / 3, 768},
       "!Window: (1024.000000,768.000000) videoframe: (-85.333333,0.000000,1365.333333,768.000000)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h));
    world.options.windowWidth = k.w;
    world.options.windowHeight = k.h;
    ASSERT_TRUE(world.start());
    // Opened before initialise(), because the frame is logged while the controller is being
    // created.
    vz::LogCapture log;
    BinkController* c = world.initialise();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(log.contains(k.line)) << "log has no " << k.line;
    Rect f = c->movies().videoView()->frame();
    // Compared with a tolerance because the second case's width is a third that has no exact
    // binary value.
    EXPECT_NEAR(f.origin.x, k.frame.origin.x, 1e-9);
    EXPECT_NEAR(f.origin.y, k.frame.origin.y, 1e-9);
    EXPECT_NEAR(f.size.width, k.frame.size.width, 1e-9);
    EXPECT_NEAR(f.size.height, k.frame.size.height, 1e-9);
    // An x equal to the window's width puts the 10x10 button just outside the right edge.
    EXPECT_EQ(c->movies().videoMenuButton()->frame(), Rect(k.w, 0, 10, 10));
    world.stop();
  }
}

TEST_F(Controller, FixedViewsAreHiddenInTheKeyWindow) {
  ASSERT_TRUE(world.start());
  BinkController* c = world.initialise();
  ASSERT_NE(c, nullptr);
  auto window = world.host()->keyWindow();
  const auto& subs = window->subviews();
  // Fatal, since the next lines count back from the end. Three is the host's own view plus the two
  // that are added.
  ASSERT_GE(subs.size(), 3u);
  // Later subviews lie in front, so the button is above the video view and both are above the
  // host's views.
  EXPECT_EQ(subs[subs.size() - 2], c->movies().videoView());
  EXPECT_EQ(subs[subs.size() - 1], c->movies().videoMenuButton());
  EXPECT_TRUE(c->movies().videoView()->isHidden());
  EXPECT_TRUE(c->movies().videoMenuButton()->isHidden());
  EXPECT_FALSE(c->movies().videoView()->isUserInteractionEnabled());
  EXPECT_EQ(c->movies().videoSubView()->superview(), c->movies().videoView());
  EXPECT_EQ(c->movies().videoSubView()->frame(), Rect());
  EXPECT_EQ(c->movies().videoView(), c->movies().videoController()->view());
  EXPECT_EQ(c->context(), world.object()->handle());
  EXPECT_EQ(c->profiles().currentChapterPosition(), 1);
  EXPECT_TRUE(c->firstScreenViews().showLoadingCircle());
  EXPECT_EQ(c->video().loadedStage(), 0);
  EXPECT_NE(c->reachability(), nullptr);
  // The host's views stay where they were.
  EXPECT_EQ(world.host()->stageView()->superview(), world.host()->rootView());
}

TEST_F(Controller, WithoutAKeyWindowTheViewsAreMadeOutsideAnyWindow) {
  ASSERT_TRUE(world.start());
  // Cleared after the start and before the controller is made, so creation itself has to cope with
  // having no window. Its size is then taken as zero, and so is the video frame.
  vz::ui::Application::shared().setKeyWindow(nullptr);
  vz::LogCapture log;
  BinkController* c = world.initialise();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(log.contains("!Window: (0.000000,0.000000) videoframe: (0.000000,0.000000,0.000000,0.000000)"));
  EXPECT_EQ(c->movies().videoView()->superview(), nullptr);
  EXPECT_EQ(c->movies().videoMenuButton()->superview(), nullptr);
  EXPECT_EQ(c->getStage(), nullptr);
  // Has no expectation of its own: with no stage to be found, the call only has to return.
  world.call("restart");
}

TEST_F(Controller, CreationStepsRunInOrder) {
  // The demo id is needed for the "Demo Version" line, one of the five steps whose order is
  // checked.
  world.options.bundleId = "com.quorvantix.demo";
  ASSERT_TRUE(world.start());
  vz::LogCapture log;
  world.initialise();
  // Creation is observed through its log: each step leaves a line, and the line numbers must rise.
  // If a step stops logging or its wording changes, indexOf fails the test.
  size_t making = indexOf(log, "[Bink ObjC] Making Instance.");
  size_t demo = indexOf(log, "Demo Version");
  size_t sync = indexOf(log, "should NOT sync: 0");
  size_t merge = indexOf(log, "Starting syncCloudData2");
  size_t frame = indexOf(log, "!Window: ");
  EXPECT_LT(making, demo);
  EXPECT_LT(demo, sync);
  EXPECT_LT(sync, merge);
  EXPECT_LT(merge, frame);
}

TEST_F(Controller, ProfilesAreClearedWhenAskedAndInEveryDemoStart) {
  struct Case {
    const char* bundleId;
    bool clearSaves;
    int profilesLeft;
    bool demoLogged;
  };
  // Either cause is enough to clear: the clear_saves setting or a demo id. The last id differs
  // only in its capital letter and keeps all four profiles.
  const Case cases[] = {
      {"com.quorvantix.vuvaziv", false, 4, false},
      {"com.quorvantix.vuvaziv", true, 0, false},
      {"com.quorvantix.demo", false, 0, true},
      {"com.quorvantix.Demo", false, 4, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.bundleId) + (k.clearSaves ? " clear_saves" : ""));
    // Two starts in a row, profiles stored again before each.
    for (int run = 0; run < 2; ++run) {
      seedProfiles(k.clearSaves);
      world.options.bundleId = k.bundleId;
      ASSERT_TRUE(world.start());
      vz::LogCapture log;
      world.initialise();
      EXPECT_EQ(storedProfiles(), k.profilesLeft) << "run " << run;
      EXPECT_EQ(log.contains("Demo Version"), k.demoLogged);
      // False after creation in each case, also where it was set, so one request clears the
      // profiles once.
      EXPECT_FALSE(vz::UserDefaults::standard().boolForKey("clear_saves"));
      // The selected profile and the rating mark stay, even when the profiles are cleared.
      EXPECT_EQ(vz::UserDefaults::standard().integerForKey("selectedProfile"), 2);
      EXPECT_EQ(vz::UserDefaults::standard().integerForKey("didRate1"), 1);
      world.stop();
    }
  }
}

TEST_F(Controller, OffICloudNeverRegistersForChanges) {
  for (bool off : {true, false}) {
    SCOPED_TRACE(off ? "off_icloud" : "on");
    vz::UserDefaults(world.defaultsPath()).setBool("off_icloud", off);
    ASSERT_TRUE(world.start());
    auto store = std::make_shared<vz::cloud::RecordingKVStore>();
    // Must be in place before initialise(), which is when the controller registers and
    // synchronizes.
    vz::cloud::setDefaultStore(store);
    // The starting number is measured and not assumed to be zero, as the centre is shared and may
    // have other observers.
    const size_t observersBefore = vz::notify::centre().observerCount();
    vz::LogCapture log;
    world.initialise();
    EXPECT_EQ(vz::notify::centre().observerCount(), observersBefore + (off ? 0 : 1));
    EXPECT_EQ(store->synchronizeCount(), off ? 0 : 1);
    EXPECT_TRUE(log.contains(off ? "should NOT sync: 1" : "should NOT sync: 0"));
    EXPECT_EQ(log.contains("Starting syncCloudData2"), !off);

    // A change from another device reaches the controller on the main queue.
    store->deliverOnPostingThread = true;
    store->changeExternally({{"didRate1", vz::plist::Value(1)}});
    // Nothing is handled yet: the work is queued and runs at the host's next tick.
    EXPECT_FALSE(log.contains("updateKVStoreItems"));
    world.host()->tick(0);
    EXPECT_EQ(log.contains("updateKVStoreItems"), !off);
    world.stop();
    // An observer left behind would be called for a controller that no longer exists.
    EXPECT_EQ(vz::notify::centre().observerCount(), observersBefore) << "the finalized controller no longer observes";
  }
}

TEST_F(Controller, ContextFinalizerGivesUpTheController) {
  ASSERT_TRUE(world.start());
  BinkController* first = world.initialise();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(BinkController::liveInstances(), 1);
  // A second "icInitialise" keeps the controller the context has.
  EXPECT_EQ(literal(world.call("icInitialise")), "true");
  EXPECT_EQ(world.controller(), first);
  EXPECT_EQ(BinkController::liveInstances(), 1);

  // Destroying the context is what ends the controller's life, so first must not be used after
  // this line.
  world.host()->extension()->destroyContext(world.object());
  EXPECT_EQ(BinkController::liveInstances(), 0);
  // The static context carries no controller; finalizing it is harmless.
  world.host()->extension()->destroyContext(world.statics());
}

TEST_F(Controller, GetStageSearchesUntilItFindsThenKeepsIt) {
  ASSERT_TRUE(world.start());
  BinkController* c = world.initialise();
  ASSERT_NE(c, nullptr);
  auto stage = world.host()->stageView();
  // With the stage out of the window the search visits the tree and finds nothing.
  stage->removeFromSuperview();
  {
    vz::LogCapture log;
    EXPECT_EQ(c->getStage(), nullptr);
    EXPECT_TRUE(log.contains("UIWindow")) << "the visited views' class names are logged";
    EXPECT_TRUE(log.contains("CTStandaloneView"));
  }
  world.host()->rootView()->addSubview(stage);
  {
    vz::LogCapture log;
    EXPECT_EQ(c->getStage(), stage) << "a failed search is made again";
    EXPECT_TRUE(log.contains("CTStageView"));
  }
  // Removed again after the hit: a fresh search would now fail, so getting the stage back proves
  // that the stored one is used.
  stage->removeFromSuperview();
  {
    vz::LogCapture log;
    EXPECT_EQ(c->getStage(), stage) << "a hit is kept";
    EXPECT_EQ(c->getVideo(), stage) << "getVideo shares the cache";
    // A search logs the views it visits, so an empty log shows that neither call searched.
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(Controller, FindStandaloneViewSearchesDepthFirst) {
  ASSERT_TRUE(world.start());
  BinkController* c = world.initialise();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->findCTStandaloneView(world.host()->keyWindow()), world.host()->rootView());
  // The view the search starts from counts as a candidate. It goes downwards only, so starting at
  // the stage view does not find the root above it.
  EXPECT_EQ(c->findCTStandaloneView(world.host()->rootView()), world.host()->rootView());
  EXPECT_EQ(c->findCTStandaloneView(world.host()->stageView()), nullptr);
  EXPECT_EQ(c->findCTStandaloneView(nullptr), nullptr);
  // The first hit in back-to-front order wins over a later, shallower one.
  auto holder = vz::ui::View::create();
  // Sits two levels down inside holder, the first child. A search level by level would find
  // shallow first, while depth first reaches this one before it.
  auto deep = std::make_shared<vz::ui::View>(Rect(), "CTStandaloneView");
  auto shallow = std::make_shared<vz::ui::View>(Rect(), "CTStandaloneView");
  auto outer = vz::ui::View::create();
  outer->addSubview(holder);
  holder->addSubview(deep);
  outer->addSubview(shallow);
  EXPECT_EQ(c->findCTStandaloneView(outer), deep);
}

TEST_F(Controller, RestartPutsTheStageBackInFront) {
  ASSERT_TRUE(world.start());
  BinkController* c = world.initialise();
  ASSERT_NE(c, nullptr);
  auto root = world.host()->rootView();
  auto stage = world.host()->stageView();

  // Before the stage view exists in the window: nothing happens.
  stage->removeFromSuperview();
  // Gives the stage something to be behind later on.
  auto overlay = vz::ui::View::create();
  root->addSubview(overlay);
  {
    vz::LogCapture log;
    world.call("restart");
    EXPECT_FALSE(log.contains("found video and stage, restoring"));
    EXPECT_EQ(stage->superview(), nullptr);
    // The failed search leaves nothing stored, so a later "restart" can look again.
    EXPECT_EQ(c->foundStage(), nullptr);
  }

  // The stage, found behind the overlay, comes back as the root's front subview.
  root->insertSubviewAt(stage, 0);
  // Repeated calls find the stage already in front. The count stays at two, so moving it does not
  // add it a second time.
  for (int i = 0; i < 3; ++i) {
    vz::LogCapture log;
    world.call("restart");
    EXPECT_TRUE(log.contains("found video and stage, restoring"));
    ASSERT_FALSE(root->subviews().empty());
    EXPECT_EQ(root->subviews().back(), stage);
    EXPECT_EQ(root->subviews().size(), 2u);
  }
}

TEST_F(Controller, ParentViewControllerWalksTheResponderChain) {
  ASSERT_TRUE(world.start());
  // Has no controller of its own, so the walk must climb to the stage view to reach one.
  auto stageChild = vz::ui::View::create();
  world.host()->stageView()->addSubview(stageChild);
  auto loose = vz::ui::View::create();
  auto controllerAsReceiver = std::make_shared<vz::ui::ViewController>("SomeController");

  // Four starting points: a view with its own controller, a child that inherits one from above, a
  // view outside any tree, which gives null, and a controller, which is its own answer.
  EXPECT_EQ(uiviewext::parentViewController(world.host()->rootView()), world.host()->rootViewController());
  EXPECT_EQ(uiviewext::parentViewController(stageChild), world.host()->stageViewController());
  EXPECT_EQ(uiviewext::parentViewController(loose), nullptr);
  EXPECT_EQ(uiviewext::parentViewController(controllerAsReceiver), controllerAsReceiver);
}

// No controller is initialised here: the host's two view controllers give the answer and the log
// lines once the extension has started.
TEST_F(Controller, HostControllersHideTheStatusBar) {
  ASSERT_TRUE(world.start());
  vz::LogCapture log;
  EXPECT_TRUE(world.host()->rootViewController()->prefersStatusBarHidden());
  EXPECT_TRUE(world.host()->stageViewController()->prefersStatusBarHidden());
  EXPECT_TRUE(log.contains("Asking CTStandaloneViewController for status bar"));
  EXPECT_TRUE(log.contains("Asking CTStageViewController for status bar"));
}

}  // namespace
}  // namespace vz::test
