// The test world itself: what one test leaves in the process is gone for the
// next, and the fakes are in place only while a world lives.
#include <gtest/gtest.h>

#include "VuvaZIV/ios/VuvaZIVIosExtension/GlobalVars.h"
#include "platform/bundle/bundle.h"
#include "platform/defaults/user_defaults.h"
#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/application.h"
#include "tests/support/files.h"
#include "tests/support/world.h"

namespace vz::test {
namespace {

TEST(TestWorld, WhatATestLeavesBehindIsGoneForTheNext) {
  std::filesystem::path firstDir;
  {
    World w;
    firstDir = w.dir();
    w.options.language = "fr-FR";
    w.options.urlSchemes = std::vector<std::string>{"tessaprint"};
    w.options.log = true;
    w.addFile("videos/intro.mp4");
    ASSERT_TRUE(w.start());
    EXPECT_EQ(literal(w.callStatic("getPreferredLocalisations")), "\"fr-FR\"");
    EXPECT_TRUE(Bundle::main().pathForResource("intro", "mp4", "videos"));
    UserDefaults::standard().setBool("clear_saves", true);
    GlobalVars::setTVMenuAction(3);
    bool ran = false;
    dispatch::after(5, [&] { ran = true; });
    EXPECT_NE(ui::Application::shared().keyWindow(), nullptr);
    w.host()->tick(1);
    EXPECT_GT(dispatch::clock().now(), 0.0);
    w.stop();
    EXPECT_FALSE(ran);
  }
  EXPECT_FALSE(std::filesystem::exists(firstDir)) << "the temporary folder outlived its world";

  World w;
  EXPECT_EQ(dispatch::mainQueue().pending(), 0u) << "a task of the last test is still due";
  EXPECT_EQ(dispatch::clock().now(), 0.0);
  EXPECT_EQ(ui::Application::shared().keyWindow(), nullptr);
  EXPECT_TRUE(Bundle::main().root().empty());
  EXPECT_TRUE(UserDefaults::standard().path().empty());
  EXPECT_FALSE(UserDefaults::standard().boolForKey("clear_saves"));
  EXPECT_EQ(GlobalVars::getTVMenuAction(), 0);
  EXPECT_FALSE(device::canOpenURL("tessaprint://x"));
  ASSERT_TRUE(w.start());
  EXPECT_EQ(literal(w.callStatic("getPreferredLocalisations")), "\"en-US\"");
}

// Installed at construction, again over the backends the host's options
// install (unless the options asked for the host's own), removed at the end.
TEST(TestWorld, FakesAreInstalledOnlyWhileTheWorldLives) {
  std::shared_ptr<audio::Output> outside = audio::output();
  {
    World w;
    EXPECT_EQ(audio::output(), w.fakes().audio.fake);
    EXPECT_EQ(cloud::installedStore(), w.fakes().cloud.fake);
    EXPECT_EQ(net::service(), w.fakes().reachability.fake);
    w.options.audio = host::AudioBackend::Null;
    ASSERT_TRUE(w.start());
    EXPECT_NE(audio::output(), w.fakes().audio.fake) << "--audio asked for the host's output";
    w.stop();
    w.options.audio.reset();
    ASSERT_TRUE(w.start());
    EXPECT_EQ(cloud::installedStore(), w.fakes().cloud.fake) << "the host's cloud store replaced the fake";
    auto stream = audio::output()->open(22050, 1);
    ASSERT_TRUE(stream);
    const int16_t samples[] = {1, 2, 3};
    stream->queue(samples, 3);
    EXPECT_EQ(w.fakes().audio->record(0).samples.size(), 3u);
    // The controller's first merge goes to the recording store.
    w.initialise();
    EXPECT_GE(w.fakes().cloud->synchronizeCount(), 1);
    w.stop();
    EXPECT_EQ(audio::output(), w.fakes().audio.fake) << "the fake is not back after the host stopped";
    stream.reset();
  }
  EXPECT_EQ(audio::output(), outside);
  EXPECT_EQ(cloud::installedStore(), nullptr);
}

// A test's own fake, installed before start(), stays where the test put it.
TEST(TestWorld, ATestsOwnFakeIsLeftAlone) {
  World w;
  auto own = std::make_shared<net::RecordingService>();
  net::setService(own);
  auto ownSound = std::make_shared<audio::RecordingOutput>();
  audio::setOutput(ownSound);
  ASSERT_TRUE(w.start());
  EXPECT_EQ(net::service(), own);
  ASSERT_TRUE(audio::output()->open(8000, 1));  // through the recorder's tap in front of it
  EXPECT_EQ(ownSound->streamCount(), 1u);
  w.stop();
  EXPECT_EQ(net::service(), own);
  ASSERT_TRUE(audio::output()->open(8000, 1));
  EXPECT_EQ(ownSound->streamCount(), 2u);
  EXPECT_EQ(w.fakes().audio->streamCount(), 0u);
  net::setService(nullptr);
  audio::setOutput(nullptr);
}

TEST(TestWorld, StartedStageHasTheControllerAndTheGl) {
  auto w = World::started();
  ASSERT_TRUE(w);
  EXPECT_NE(w->controller(), nullptr);
  ASSERT_NE(w->gl(), nullptr);
  EXPECT_EQ(w->drawAndRead().size(), 64u * 36 * 4);
}

}  // namespace
}  // namespace vz::test
