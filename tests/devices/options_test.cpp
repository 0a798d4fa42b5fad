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

// Each row names the field its option sets through a pointer to member. The result is the number
// of arguments used: 2 for "--pictures /tmp/p", 1 for the "=" form, and -1 for a missing or empty
// value.
TEST(DeviceOptions, ParseTheirValuesAndRefuseOthers) {
  struct Case {
    std::vector<std::string> args;
    int taken;
    std::string HostOptions::*field;
    std::string want;
  } cases[] = {
      {{"--achievements", "/tmp/a.plist"}, 2, &HostOptions::achievementsFile, "/tmp/a.plist"},
      {{"--pictures", "/tmp/p"}, 2, &HostOptions::picturesDir, "/tmp/p"},
      {{"--recordings=/tmp/r"}, 1, &HostOptions::recordingsDir, "/tmp/r"},
      {{"--pictures"}, -1, &HostOptions::picturesDir, ""},
      {{"--pictures", ""}, -1, &HostOptions::picturesDir, ""},
  };
  for (const Case& c : cases) {
    HostOptions o;
    std::string error;
    EXPECT_EQ(vz::host::parseHostOption(c.args, 0, o, &error), c.taken) << c.args[0];
    EXPECT_EQ(o.*c.field, c.want) << c.args[0];
    if (c.taken < 0) {
      // A refusal must also fill in the error text, so that the user learns which option was
      // wrong.
      EXPECT_NE(error.find(c.args[0]), std::string::npos) << "the error names the option: " << error;
    }
  }
  // The states are typed at parse time: a refused one leaves the default.
  struct State {
    std::vector<std::string> args;
    int taken;
    vz::games::PlayerState player;
    vz::recorder::Availability recording;
  } states[] = {
      {{"--player", "signed-out"}, 2, vz::games::PlayerState::SignedOut, vz::recorder::Availability::Available},
      {{"--player=failing"}, 1, vz::games::PlayerState::Failing, vz::recorder::Availability::Available},
      {{"--player", "asleep"}, -1, vz::games::PlayerState::SignedIn, vz::recorder::Availability::Available},
      {{"--recording", "declined"}, 2, vz::games::PlayerState::SignedIn, vz::recorder::Availability::Declined},
      {{"--recording", "maybe"}, -1, vz::games::PlayerState::SignedIn, vz::recorder::Availability::Available},
  };
  // Both states are checked in every row, so an option that changed the other one's field would
  // fail too. "--player asleep" is refused and leaves SignedIn.
  for (const State& c : states) {
    HostOptions o;
    std::string error;
    EXPECT_EQ(vz::host::parseHostOption(c.args, 0, o, &error), c.taken) << c.args[0];
    EXPECT_EQ(o.playerState, c.player) << c.args[0];
    EXPECT_EQ(o.recording, c.recording) << c.args[0];
  }
}

// The backends are process-wide, so the test looks at them through their global accessors, first
// while the host lives and again after it is gone.
TEST(DeviceOptions, StartInstallsTheChosenBackendsAndTheDestructorTakesThemDown) {
  vz::test::TempDir dir;
  HostOptions o;
  o.gl = vz::host::GlMode::Headless;
  o.playerState = vz::games::PlayerState::SignedOut;
  o.recording = vz::recorder::Availability::Declined;
  o.recordingsDir = dir.file("clips");
  o.defaultsFile = "memory";
  auto host = vz::host::Host::start(o);
  ASSERT_TRUE(host);
  // The service reflects the SignedOut chosen above; a default host would have a signed-in player.
  EXPECT_FALSE(vz::games::service()->isAuthenticated());
  auto rec = vz::recorder::shared();
  ASSERT_TRUE(rec);
  EXPECT_TRUE(rec->isAvailable()) << "declined is asked, not unavailable";
  EXPECT_TRUE(vz::recorder::audioTapInstalled());
  EXPECT_TRUE(vz::recorder::frameFeed());
  // Headless GL can be missing on a machine, in which case gl() is null and the snapshot check is
  // left out.
  if (host->gl()) {
    EXPECT_TRUE(vz::ui::drawViewHierarchy(*host->stageView(), 8, 4));
  }
  // Destroying the host must clear the recorder, the frame feed and the audio tap, or the next
  // host in this process would find them still installed.
  host.reset();
  EXPECT_FALSE(vz::recorder::shared());
  EXPECT_FALSE(vz::recorder::frameFeed());
  EXPECT_FALSE(vz::recorder::audioTapInstalled());
}

}  // namespace
}  // namespace vz::test
