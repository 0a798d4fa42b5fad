// The device services' host options: parsing, and the backends Host::start installs.
#include <gtest/gtest.h>

#include "host/host.h"
#include "host/host_options.h"
#include "platform/games/games.h"
#include "platform/recorder/audio_tap.h"
#include "platform/recorder/recorder.h"
#include "platform/ui/snapshot.h"
#include "tests/support/temp_dir.h"

namespace vz::test {
namespace {

using vz::host::HostOptions;

TEST(DeviceOptions, ParseTheirValuesAndRefuseOthers) {
  struct Case {
    std::vector<std::string> args;
    int taken;
    std::string HostOptions::*field;
    std::string want;
  } cases[] = {
      {{"--achievements", "/tmp/a.plist"}, 2, &HostOptions::achievementsFile, "/tmp/a.plist"},
      {{"--pictures", "/tmp/p"}, 2, &HostOptions::picturesDir, "/tmp/p"},
      {{"--recordings", "/tmp/r"}, 2, &HostOptions::recordingsDir, "/tmp/r"},
      {{"--player", "signed-out"}, 2, &HostOptions::playerState, "signed-out"},
      {{"--player", "failing"}, 2, &HostOptions::playerState, "failing"},
      {{"--player", "asleep"}, -1, &HostOptions::playerState, "signed-in"},
      {{"--recording", "declined"}, 2, &HostOptions::recording, "declined"},
      {{"--recording", "maybe"}, -1, &HostOptions::recording, "available"},
      {{"--pictures"}, -1, &HostOptions::picturesDir, ""},
      {{"--pictures", ""}, -1, &HostOptions::picturesDir, ""},
  };
  for (const Case& c : cases) {
    HostOptions o;
    std::string error;
    EXPECT_EQ(vz::host::parseHostOption(c.args, 0, o, &error), c.taken) << c.args[0];
    EXPECT_EQ(o.*c.field, c.want) << c.args[0];
    if (c.taken < 0) {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(DeviceOptions, StartInstallsTheChosenBackendsAndTheDestructorTakesThemDown) {
  vz::test::TempDir dir;
  HostOptions o;
  o.gl = vz::host::GlMode::Headless;
  o.playerState = "signed-out";
  o.recording = "declined";
  o.recordingsDir = dir.file("clips");
  o.defaultsFile = "memory";
  auto host = vz::host::Host::start(o);
  ASSERT_TRUE(host);
  EXPECT_FALSE(vz::games::service().isAuthenticated());
  auto rec = vz::recorder::shared();
  ASSERT_TRUE(rec);
  EXPECT_TRUE(rec->isAvailable()) << "declined is asked, not unavailable";
  EXPECT_TRUE(vz::recorder::audioTapInstalled());
  EXPECT_TRUE(vz::recorder::frameFeed());
  if (host->gl()) {
    EXPECT_TRUE(vz::ui::drawViewHierarchy(*host->stageView(), 8, 4));
  }
  host.reset();
  EXPECT_FALSE(vz::recorder::shared());
  EXPECT_FALSE(vz::recorder::frameFeed());
  EXPECT_FALSE(vz::recorder::audioTapInstalled());
}

}  // namespace
}  // namespace vz::test
