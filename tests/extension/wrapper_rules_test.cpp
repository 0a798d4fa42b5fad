// The conversion and default rules of the wrappers: every object function
// without a controller, arguments of the wrong kind, missing arguments,
// Booleans, and the float narrowing of "setdraw".
#include <gtest/gtest.h>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log.h"
#include "tests/support/world.h"

namespace vz::test {
namespace {

// Pins how the object functions turn host values into arguments and what they answer when an
// argument or the controller is missing. A table gives the default answers before "icInitialise";
// later tests create the controller and read its state directly to see what got through. A wrong
// kind is handled by the type wanted: a string argument stops the call, a number becomes 0 and a
// Boolean becomes false. Tests that need stored defaults write them before the host starts.
class WrapperRules : public WorldTest {};

struct Call {
  std::string name;
  std::vector<ValuePtr> args;
  std::string expected;
};

// Every object function but "icInitialise", before "icInitialise".
std::vector<Call> withoutControllerCases() {
  ValuePtr bytes = Value::makeByteArray(2);
  ValuePtr bitmap = Value::makeBitmapData(2, 2);
  // The defaults are not uniform: getProfileChapter and getSelectedProfile answer 1, while
  // isChapterLoaded answers the number 0 and not false.
  return {
      {"initBink", {}, "null"},
      {"setVideoSuffix", {S("_hd")}, "null"},
      {"loadVideo", {S("scene1"), S("videos")}, "false"},
      {"loadDualVideo", {S("scene1"), S("videos")}, "false"},
      {"toggleDual", {N(1)}, "null"},
      {"getTotalFrames", {}, "0"},
      {"nextFrame", {}, "false"},
      {"gotoFrame", {N(5)}, "false"},
      {"loadAllProfiles", {}, "null"},
      {"shouldShowLoadingCircle", {B(true)}, "null"},
      {"setProfilePos", {N(1), N(3)}, "false"},
      {"forceProfile", {N(1), N(3)}, "null"},
      {"getProfileChapter", {N(2)}, "1"},
      {"getProfileManualTip", {N(2)}, "false"},
      {"setProfileManualTip", {N(2), B(true)}, "null"},
      {"setSelectedProfile", {N(2)}, "null"},
      {"getSelectedProfile", {}, "1"},
      {"doSave", {N(1), N(3), S("resume")}, "null"},
      {"getResumeData", {N(1), N(3)}, "null"},
      {"draw", {}, "null"},
      {"setdraw", {N(0), N(0), N(1), N(1)}, "null"},
      {"waitingForChapter", {N(4)}, "null"},
      {"isChapterLoaded", {N(4)}, "0"},
      {"requireAllChapters", {}, "null"},
      {"focusClear", {}, "null"},
      {"setGlobalAlpha", {N(0.5)}, "null"},
      {"focusAdd", {S("t"), N(1), N(2), N(3), N(4)}, "null"},
      {"takeScreenshot", {N(0.5)}, "null"},
      {"cancelScreenshot", {}, "null"},
      {"downloadScreenshot", {}, "null"},
      {"shareScreenshot", {N(10), N(20)}, "null"},
      {"startRecord", {}, "null"},
      {"stopRecord", {}, "null"},
      {"restart", {}, "null"},
      {"submitAchievement", {S("ach.one")}, "null"},
      {"showAchievements", {}, "null"},
      {"stopAV", {}, "null"},
      {"playAV", {S("Outro"), N(1)}, "null"},
      {"setShowVideoHome", {B(true)}, "null"},
      {"startFirstScreen", {}, "null"},
      {"stopFirstScreen", {}, "null"},
      {"endFirstScreen", {}, "null"},
      {"isCurrentlyRecording", {}, "false"},
      {"getBytesFor", {S("nothing"), bytes}, "null"},
      {"loadImageFor", {S("pic")}, "null"},
      {"getLoadedImageInfo", {S("pic")}, "null"},
      {"getLoadedImage", {S("pic"), bitmap}, "null"},
  };
}

TEST_F(WrapperRules, EveryFunctionWithoutAControllerGivesItsDefault) {
  ASSERT_TRUE(world.start());
  std::vector<Call> cases = withoutControllerCases();
  // 47 rows and the two left out make the 49 object functions, so a function added without a row
  // here fails at once.
  EXPECT_EQ(cases.size() + 2, world.object()->functions().size()) << "all but icInitialise and shouldShowRate";
  for (const Call& c : cases) {
    EXPECT_EQ(literal(world.call(c.name, c.args)), c.expected) << c.name;
    // With no arguments at all nothing may crash, and the default still holds
    // (getBytesFor, getLoadedImage... read their missing arguments as null).
    EXPECT_EQ(literal(world.call(c.name, {})), c.expected) << c.name << " without arguments";
  }
  // Checked after all the calls, since none of them may create a controller on the way.
  EXPECT_EQ(BinkController::liveInstances(), 0);
  EXPECT_EQ(world.controller(), nullptr);
}

// Kept out of the table because its answer changes: the first call writes didRate1 as 1, and the
// table calls each function twice.
TEST_F(WrapperRules, ShouldShowRateAnswersOnceWithoutAController) {
  ASSERT_TRUE(world.start());
  EXPECT_EQ(literal(world.call("shouldShowRate")), "true");
  EXPECT_EQ(literal(world.call("shouldShowRate")), "false");
  EXPECT_EQ(vz::UserDefaults::standard().integerForKey("didRate1"), 1);
}

// The stored selection is read even before there is a controller. The 1 in the table is the answer
// when nothing is stored.
TEST_F(WrapperRules, GetSelectedProfileReadsTheDefaultsWithoutAController) {
  {
    vz::UserDefaults prefs(world.defaultsPath());
    prefs.setInteger("selectedProfile", 3);
  }
  ASSERT_TRUE(world.start());
  EXPECT_EQ(literal(world.call("getSelectedProfile")), "3");
}

TEST_F(WrapperRules, NonStringArgumentsStopBeforeTheController) {
  ASSERT_TRUE(world.start());
  BinkController* c = world.initialise();
  ASSERT_NE(c, nullptr);
  // One argument of the wrong kind is enough to stop the call, in either position, and a number is
  // not turned into text. The answer is then the same default as without a controller.
  const Call cases[] = {
      {"loadVideo", {S("scene1"), N(5)}, "false"},
      {"loadVideo", {N(5), S("videos")}, "false"},
      {"loadVideo", {Null(), S("videos")}, "false"},
      {"loadDualVideo", {S("scene1"), B(true)}, "false"},
      {"setVideoSuffix", {N(2)}, "null"},
      {"focusAdd", {N(1), N(1), N(2), N(3), N(4)}, "null"},
      {"loadImageFor", {Value::makeByteArray(1)}, "null"},
      {"getLoadedImageInfo", {N(1)}, "null"},
  };
  // Opened after initialise, so that log lines from creating the controller cannot trip the prefix
  // check at the end.
  vz::LogCapture log;
  for (const Call& c : cases) EXPECT_EQ(literal(world.call(c.name, c.args)), c.expected) << c.name;
  // Nothing reached the controller: no open was remembered, no marker made.
  EXPECT_FALSE(c->video().nextLoadVideo().has_value());
  EXPECT_EQ(c->drawRegion().focusContainer(), nullptr);
  EXPECT_FALSE(log.containsPrefix("[Bink ObjC]"));
}

TEST_F(WrapperRules, SetdrawNarrowsToFloats) {
  ASSERT_TRUE(world.start());
  BinkController* c = world.initialise();
  ASSERT_NE(c, nullptr);
  world.call("setdraw", {N(0.1), N(0.2), N(0.7), N(1e-50)});
  EXPECT_EQ(c->drawRegion().x0(), 0.1f);
  // 0.1 has no exact binary form, so its float and double values differ. Together with the line
  // above this shows that the value was narrowed and not kept as a double.
  EXPECT_NE(static_cast<double>(c->drawRegion().x0()), 0.1);
  EXPECT_EQ(c->drawRegion().y0(), 0.2f);
  EXPECT_EQ(c->drawRegion().x1(), 0.7f);
  EXPECT_EQ(c->drawRegion().y1(), 0.0f);  // below the float range

  // A value that is not a Number reads as 0; a missing one too.
  world.call("setdraw", {S("0.5"), N(0.25)});
  EXPECT_EQ(c->drawRegion().x0(), 0.0f);
  EXPECT_EQ(c->drawRegion().y0(), 0.25f);
  EXPECT_EQ(c->drawRegion().x1(), 0.0f);
  EXPECT_EQ(c->drawRegion().y1(), 0.0f);
}

TEST_F(WrapperRules, BooleansPassYesOnlyWhenTheyReadAsOne) {
  ASSERT_TRUE(world.start());
  BinkController* c = world.initialise();
  ASSERT_NE(c, nullptr);
  struct Case {
    ValuePtr value;
    bool expected;
  };
  // Neither the number 1 nor the string "true" is converted; only a real Boolean true turns the
  // flag on.
  const Case cases[] = {{B(false), false}, {B(true), true}, {N(1), false}, {S("true"), false}, {Null(), false}};
  for (const Case& k : cases) {
    // Preset to the opposite, so the rows expecting false also prove that the call wrote
    // something.
    c->shouldShowLoadingCircle(!k.expected);
    world.call("shouldShowLoadingCircle", {k.value});
    EXPECT_EQ(c->firstScreenViews().showLoadingCircle(), k.expected) << literal(k.value);
  }
}

TEST_F(WrapperRules, ManualTipLogsTheFlagFirst) {
  ASSERT_TRUE(world.start());
  vz::LogCapture log;
  // There is no controller in this test, so the log line is written before one is needed. The
  // number 1 in the second call is not a Boolean and logs 0, which is why each text appears
  // exactly once.
  world.call("setProfileManualTip", {N(1), B(true)});
  world.call("setProfileManualTip", {N(1), N(1)});
  EXPECT_EQ(log.count("ANE setProfileManualTip: 1"), 1u);
  EXPECT_EQ(log.count("ANE setProfileManualTip: 0"), 1u);
}

TEST_F(WrapperRules, GetResumeDataLogsWhatItReturns) {
  ASSERT_TRUE(world.start());
  world.initialise();
  vz::LogCapture log;
  EXPECT_EQ(literal(world.call("getResumeData", {N(1), N(1)})), "null");
  // The line is logged even when there is no resume data and the answer is null.
  EXPECT_TRUE(log.containsPrefix("getting data: "));
}

TEST_F(WrapperRules, SetSelectedProfileBelowOneNeverReachesTheController) {
  {
    vz::UserDefaults prefs(world.defaultsPath());
    prefs.setInteger("selectedProfile", 2);
  }
  ASSERT_TRUE(world.start());
  world.initialise();
  // The three values are refused one after another, and the seeded 2 has to survive them all.
  for (double p : {0.0, -1.0, -100.0}) world.call("setSelectedProfile", {N(p)});
  EXPECT_EQ(literal(world.call("getSelectedProfile")), "2");
}

TEST_F(WrapperRules, IsCurrentlyRecordingAsksTheControllerFirst) {
  ASSERT_TRUE(world.start());
  BinkController* c = world.initialise();
  ASSERT_NE(c, nullptr);
  vz::LogCapture log;
  EXPECT_EQ(literal(world.call("isCurrentlyRecording")), "false");
  // No recording is started here: being in the recording menu is enough for the answer to turn
  // true.
  c->setIsInRecordingMenu(true);
  EXPECT_EQ(literal(world.call("isCurrentlyRecording")), "true");
  EXPECT_TRUE(log.contains("Menu:1"));
}

}  // namespace
}  // namespace vz::test
