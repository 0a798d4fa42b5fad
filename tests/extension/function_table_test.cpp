// The two function tables as the host receives them from the context initializer.
#include <gtest/gtest.h>

#include "VuvaZIV/ios/VuvaZIVIosExtension/GlobalVars.h"
#include "platform/log.h"
#include "tests/support/world.h"

namespace vz::test {
namespace {

// Pins the names and the order of the two function lists a context can receive, which the context
// type string selects. The expected names are written out and compared as whole ordered vectors,
// so a renamed, added, dropped or moved entry fails. Further tests check that neither context
// answers the other's names and that starting the host logs the initializer. The closing
// compile-time check keeps GlobalVars without a usable default constructor.
const std::vector<std::string> kObjectNames = {
    "icInitialise",       "initBink",           "setVideoSuffix",       "loadVideo",
    "loadDualVideo",      "toggleDual",         "getTotalFrames",       "nextFrame",
    "gotoFrame",          "loadAllProfiles",    "shouldShowLoadingCircle", "setProfilePos",
    "forceProfile",       "getProfileChapter",  "getProfileManualTip",  "setProfileManualTip",
    "setSelectedProfile", "getSelectedProfile", "doSave",               "getResumeData",
    "draw",               "setdraw",            "waitingForChapter",    "isChapterLoaded",
    "requireAllChapters", "focusClear",         "setGlobalAlpha",       "focusAdd",
    "takeScreenshot",     "cancelScreenshot",   "downloadScreenshot",   "shareScreenshot",
    "startRecord",        "stopRecord",         "restart",              "submitAchievement",
    "showAchievements",   "stopAV",             "playAV",               "setShowVideoHome",
    "startFirstScreen",   "stopFirstScreen",    "endFirstScreen",       "isCurrentlyRecording",
    "shouldShowRate",     "getBytesFor",        "loadImageFor",         "getLoadedImageInfo",
    "getLoadedImage"};

const std::vector<std::string> kStaticNames = {
    "getPreferredLocalisations", "clearTest",          "getAssetUrl",        "getAssetUrlInDir",
    "setMouseStartedDrag",       "isRecordingAvailable", "showMakingOfLink", "checkTVMenuClicked",
    "setTVMenuShouldExit",       "setTVMenuMode",      "getTVMenuAction",    "isDemo"};

// Returns the names in the table's own order. The checks inside are EXPECT, so a bad entry is
// reported under its name and the walk still finishes.
std::vector<std::string> namesOf(const vz::host::Context& context) {
  std::vector<std::string> names;
  for (const auto& f : context.functions()) {
    EXPECT_NE(f.function, nullptr) << f.name;
    EXPECT_EQ(f.data, nullptr) << f.name;
    names.push_back(f.name);
  }
  return names;
}

class FunctionTables : public WorldTest {};

TEST_F(FunctionTables, ContextTypeChoosesTheTableInOrder) {
  struct Case {
    std::string type;
    const std::vector<std::string>* expected;
  };
  // The match is exact: another case, a trailing space, a longer word and the empty string all
  // give the static table. One row of six makes an object context, hence the log counts of 1 and
  // 5.
  const Case cases[] = {{"object", &kObjectNames},  {"", &kStaticNames},       {"static", &kStaticNames},
                        {"Object", &kStaticNames},  {"object ", &kStaticNames}, {"objects", &kStaticNames}};
  ASSERT_TRUE(world.start());
  // Opened after the start, so that log lines from starting the world stay out of the counts.
  vz::LogCapture log;
  for (const Case& c : cases) {
    vz::host::Context* context = world.host()->extension()->createContext(c.type);
    ASSERT_NE(context, nullptr) << "type '" << c.type << "'";
    EXPECT_EQ(namesOf(*context), *c.expected) << "type '" << c.type << "'";
  }
  EXPECT_EQ(log.count("------ VuvaZIV Making object ios context ------"), 1u);
  EXPECT_EQ(log.count("------ VuvaZIV Making static ios context ------"), 5u);
  EXPECT_EQ(kObjectNames.size(), 49u);
  EXPECT_EQ(kStaticNames.size(), 12u);
}

TEST_F(FunctionTables, TheSetsDoNotOverlap) {
  ASSERT_TRUE(world.start());
  // A name the context does not have gives an empty optional, which is different from a function
  // that ran and returned null.
  for (const std::string& name : kStaticNames) EXPECT_FALSE(world.object()->call(name).has_value()) << name;
  for (const std::string& name : kObjectNames) EXPECT_FALSE(world.statics()->call(name).has_value()) << name;
}

TEST_F(FunctionTables, LoadingLogsTheInitializer) {
  vz::LogCapture log;
  ASSERT_TRUE(world.start());
  EXPECT_TRUE(log.contains("VuvaZIVExtensionInitializer"));
}

static_assert(!std::is_default_constructible_v<GlobalVars>, "GlobalVars cannot be instantiated");

}  // namespace
}  // namespace vz::test
