// The remote's menu flags and the drag flag, through the static context.
#include <gtest/gtest.h>

#include "VuvaZIV/ios/VuvaZIVIosExtension/GlobalVars.h"
#include "platform/log.h"
#include "tests/support/world.h"

namespace vz::test {
namespace {

// Checks how the static functions read and change the flags held by GlobalVars: one side of each
// test goes through the host, the other calls GlobalVars directly. Reading a menu press or a
// positive menu action also resets it, while the setters treat an argument of the wrong kind as 0
// or false.
class InputFlags : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(world.start());
  }
};

TEST_F(InputFlags, MenuPressIsReportedOnce) {
  EXPECT_EQ(literal(world.callStatic("checkTVMenuClicked")), "false");
  GlobalVars::setTVMenuClickled(true);
  EXPECT_EQ(literal(world.callStatic("checkTVMenuClicked")), "true");
  EXPECT_EQ(literal(world.callStatic("checkTVMenuClicked")), "false");
  EXPECT_FALSE(GlobalVars::getTVMenuClicked());
}

TEST_F(InputFlags, PositiveMenuActionIsConsumedNegativeIsNot) {
  struct Case {
    int32_t action;
    std::string first, second;
  };
  // 3 is handed out once and then reads 0, but -1 comes back on both reads and stays until
  // something sets another value.
  const Case cases[] = {{0, "0", "0"}, {1, "1", "0"}, {3, "3", "0"}, {-1, "-1", "-1"}};
  for (const Case& k : cases) {
    GlobalVars::setTVMenuAction(k.action);
    EXPECT_EQ(literal(world.callStatic("getTVMenuAction")), k.first) << k.action;
    EXPECT_EQ(literal(world.callStatic("getTVMenuAction")), k.second) << k.action;
  }
}

TEST_F(InputFlags, ShouldExitIsSetByPositiveValuesOnly) {
  EXPECT_TRUE(GlobalVars::getTVMenuShouldExit()) << "true before any call";
  struct Case {
    ValuePtr value;
    bool expected;
  };
  // Each row flips the flag left by the row before, starting from true, so a call that wrote
  // nothing would fail. The string "7" is not converted and counts as 0.
  const Case cases[] = {{N(0), false}, {N(5), true}, {N(-3), false}, {N(1), true}, {S("7"), false}};
  for (const Case& k : cases) {
    vz::LogCapture log;
    EXPECT_EQ(literal(world.callStatic("setTVMenuShouldExit", {k.value})), "null");
    EXPECT_EQ(GlobalVars::getTVMenuShouldExit(), k.expected) << literal(k.value);
    EXPECT_TRUE(log.contains(std::string("setTVMenuShouldExit: ") + (k.expected ? "1" : "0")));
  }
}

TEST_F(InputFlags, MenuModeIsLoggedOnly) {
  vz::LogCapture log;
  EXPECT_EQ(literal(world.callStatic("setTVMenuMode", {N(7)})), "null");
  EXPECT_TRUE(log.contains("Global vars, setTVMenuMode: 7"));
  EXPECT_EQ(GlobalVars::getTVMenuAction(), 0);
  // The values checked here are the starting ones, so this test depends on not inheriting what the
  // tests above leave behind.
  EXPECT_TRUE(GlobalVars::getTVMenuShouldExit());
}

TEST_F(InputFlags, DragFlagFollowsTheBoolean) {
  const std::pair<ValuePtr, bool> cases[] = {{B(true), true}, {B(false), false}, {N(1), false}, {Null(), false}};
  for (const auto& [value, expected] : cases) {
    // Preset to the opposite, so the call itself has to write the expected value.
    GlobalVars::setMouseStartedDrag(!expected);
    EXPECT_EQ(literal(world.callStatic("setMouseStartedDrag", {value})), "null");
    EXPECT_EQ(GlobalVars::getMouseStartedDrag(), expected) << literal(value);
  }
}

}  // namespace
}  // namespace vz::test
