// What the player is shown by the device services: the save and recording
// alerts and the presentation records (the console's `presented`) of the
// share sheet, the recording preview and the achievements screen.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include "VuvaZIV/ios/VuvaZIVIosExtension/VideoController.h"
#include "platform/games/games.h"
#include "platform/photos/photos.h"
#include "platform/recorder/recorder.h"
#include "platform/ui/alert.h"
#include "tests/devices/device_world.h"

namespace vz::test {
namespace {

// The presented screens since the record was cleared: kind and texts.
std::vector<std::vector<std::string>> shownScreens() {
  // The kind comes first and the screen's texts follow, so text i sits at index i + 1: an alert
  // with three texts makes a line of four strings.
  std::vector<std::vector<std::string>> out;
  for (const auto& p : ui::Application::shared().presentations()) {
    // Entries of other kinds are left out, so the sizes and indexes the tests check count
    // presentations alone.
    if (p.kind != ui::Presentation::Kind::Presented) continue;
    std::vector<std::string> line{p.screen.kind};
    line.insert(line.end(), p.screen.fields.begin(), p.screen.fields.end());
    out.push_back(line);
  }
  return out;
}

// A test calls start() first and puts its own library, recorder or game service in place after it.
// The record is cleared at the end of start(), so index 0 is the first screen the test itself
// brings up.
class Shown : public ::testing::Test {
 protected:
  void start(host::GlMode gl) {
    World::Stage o;
    o.gl = gl;
    world = World::started(o);
    ASSERT_TRUE(world);
    // One pass of the main loop with the clock standing still, so that what the start has queued
    // is done before the record is cleared.
    world->host()->tick(0);
    ui::Application::shared().clearPresentations();
  }
  std::unique_ptr<World> world;
};

TEST_F(Shown, SaveSuccessAndFailureAlerts) {
  // captureScreenshot() draws a frame and needs a kept image, hence a GL stage here; the recording
  // and achievements tests do with GlMode::None.
  start(host::GlMode::Headless);
  ASSERT_NO_FATAL_FAILURE(captureScreenshot(*world));
  auto lib = std::make_shared<photos::RecordingLibrary>();
  photos::setLibrary(lib);
  world->call("downloadScreenshot");
  ASSERT_TRUE(waitFor(world->host(), [&] { return lib->completed() == 1; }));
  // The count only says that the library has finished. This pass lets the main loop present the
  // alert before the record is read.
  world->host()->tick(0);
  ASSERT_EQ(shownScreens().size(), 1u);
  EXPECT_EQ(shownScreens()[0], (std::vector<std::string>{"alert", "Saved", "SavedBody", "Continue"}));
  auto alert = std::dynamic_pointer_cast<ui::AlertController>(ui::Application::shared().topScreen());
  ASSERT_TRUE(alert);
  // Button 0 is the alert's only one, "Continue". The record is not cleared here, so the second
  // alert is expected at index 1 of two.
  alert->tap(0);
  world->host()->tick(0);

  // The error's two texts become the alert's title and body, in place of "Saved" and "SavedBody".
  lib->failWith = photos::Error{3, "The picture could not be saved in /x: Permission denied.", "Check the folder."};
  world->call("downloadScreenshot");
  ASSERT_TRUE(waitFor(world->host(), [&] { return lib->completed() == 2; }));
  world->host()->tick(0);
  ASSERT_EQ(shownScreens().size(), 2u);
  EXPECT_EQ(shownScreens()[1], (std::vector<std::string>{"alert", "The picture could not be saved in /x: Permission denied.",
                                                         "Check the folder.", "Continue"}));
  // completed() counts the failed save too and stands at 2, while only the first picture was kept.
  EXPECT_EQ(lib->saved().size(), 1u);
  EXPECT_TRUE(world->controller()->screenshots().screenShotHolder()) << "saving leaves the picture shown";
}

TEST_F(Shown, AFolderThatCannotBeWrittenShowsTheSystemsReason) {
  start(host::GlMode::Headless);
  TempDir dir;
  // "plain" is an ordinary file, so no folder can be made below it. This fails for root as well,
  // whom permission bits would not stop.
  ASSERT_TRUE(writeFile(dir / "plain", "x"));
  photos::setLibrary(photos::makeFolderLibrary(dir / "plain" / "Pictures"));
  ASSERT_NO_FATAL_FAILURE(captureScreenshot(*world));
  world->call("downloadScreenshot");
  // The folder library is used without a completion count, so the alert itself is the sign that
  // the save was answered.
  ASSERT_TRUE(waitFor(world->host(), [&] { return !shownScreens().empty(); }));
  auto s = shownScreens()[0];
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], "alert");
  // The system's words for ENOTDIR. Only this part is looked for, as the text around it may name
  // the folder.
  EXPECT_NE(s[1].find("Not a directory"), std::string::npos) << s[1];
  EXPECT_FALSE(s[2].empty());
  EXPECT_EQ(s[3], "Continue");
}

TEST_F(Shown, TheShareSheetsRecordListsItemsExclusionsAndAnchor) {
  start(host::GlMode::Headless);
  ASSERT_NO_FATAL_FAILURE(captureScreenshot(*world));
  world->call("shareScreenshot", {N(12), N(8)});
  // No pass of the main loop lies between the call and this check: the sheet has to be presented
  // inside the call. The image is 64x36 because the screenshot was taken at half scale.
  ASSERT_EQ(shownScreens().size(), 1u);
  EXPECT_EQ(shownScreens()[0],
            (std::vector<std::string>{"share", "image 64x36", "text SOCIAL",
                                      "excluding com.apple.UIKit.activity.AirDrop,com.apple.UIKit.activity.AssignToContact,"
                                      "com.apple.UIKit.activity.SaveToCameraRoll,com.apple.UIKit.activity.AddToReadingList,"
                                      "com.apple.UIKit.activity.PostToVimeo,com.apple.UIKit.activity.OpenInIBooks",
                                      "anchor 12,8"}));
}

TEST_F(Shown, RecordingErrorsShowTheAlertAndAStopWithBothShowsTheAlertFirst) {
  start(host::GlMode::None);
  auto rec = std::make_shared<recorder::RecordingRecorder>();
  recorder::setShared(rec);
  rec->startError = recorder::Error{recorder::kErrorFailedToStart, "Recording could not start.", "Try again."};
  world->call("startRecord");
  ASSERT_TRUE(waitFor(world->host(), [&] { return !shownScreens().empty(); }));
  EXPECT_EQ(shownScreens()[0], (std::vector<std::string>{"alert", "Recording could not start.", "Try again.", "Continue"}));
  EXPECT_FALSE(world->callBool("isCurrentlyRecording"));
  // The first alert is tapped away and the record cleared, so that the indexes of the second half
  // start at 0 again.
  std::dynamic_pointer_cast<ui::AlertController>(ui::Application::shared().topScreen())->tap(0);
  world->host()->tick(0);
  ui::Application::shared().clearPresentations();

  // With startError gone the second start succeeds. stopError and a movie together make the stop
  // answer with an error and a preview at once.
  rec->startError.reset();
  rec->stopError = recorder::Error{recorder::kErrorFailed, "The recording was cut short.", "Record again."};
  rec->movie = "/videos/clip.mp4";
  world->call("startRecord");
  // handled() goes on counting over both halves: the failed start was answer 1, this start is
  // answer 2.
  ASSERT_TRUE(waitFor(world->host(), [&] { return rec->handled() == 2; }));
  world->call("stopRecord");
  ASSERT_TRUE(waitFor(world->host(), [&] { return shownScreens().size() == 2; }));
  EXPECT_EQ(shownScreens()[0], (std::vector<std::string>{"alert", "The recording was cut short.", "Record again.", "Continue"}));
  EXPECT_EQ(shownScreens()[1], (std::vector<std::string>{"preview", "/videos/clip.mp4"}));
  // This is the unfiltered record. Its entries 0 and 1 are the alert and the preview, as neither
  // has been dismissed yet.
  const auto& all = ui::Application::shared().presentations();
  EXPECT_EQ(all[0].presenter, "UIAlertView");  // an alert view is a window of its own
  EXPECT_EQ(all[1].presenter, "VideoController");
}

TEST_F(Shown, AFullDiskShowsTheStorageAlertAndNoPreview) {
  start(host::GlMode::None);
  auto rec = std::make_shared<recorder::RecordingRecorder>();
  // The stop then answers with the error alone, without a movie to preview.
  rec->givePreview = false;
  rec->stopError = recorder::Error{recorder::kErrorInsufficientStorage, "There is not enough storage to save the recording.",
                                   "Free some space in the recordings folder and record again."};
  recorder::setShared(rec);
  world->call("startRecord");
  ASSERT_TRUE(waitFor(world->host(), [&] { return rec->handled() == 1; }));
  world->call("stopRecord");
  ASSERT_TRUE(waitFor(world->host(), [&] { return rec->handled() == 2; }));
  // One more pass, so that a preview presented late would still be counted and break the size of
  // 1.
  world->host()->tick(0);
  ASSERT_EQ(shownScreens().size(), 1u);
  EXPECT_EQ(shownScreens()[0][1], "There is not enough storage to save the recording.");
}

TEST_F(Shown, TheAchievementsScreenListsWhatWasAwarded) {
  start(host::GlMode::None);
  auto gc = std::make_shared<games::RecordingService>();
  games::setService(gc);
  world->call("submitAchievement", {S("ACH_ONE")});
  // The award has to be finished before the screen is opened, as the screen is checked straight
  // after the call.
  ASSERT_TRUE(waitFor(world->host(), [&] { return gc->completed() == 1; }));
  world->call("showAchievements");
  ASSERT_EQ(shownScreens().size(), 1u);
  EXPECT_EQ(shownScreens()[0], (std::vector<std::string>{"gamecenter", "achievements", "ACH_ONE"}));
}

}  // namespace
}  // namespace vz::test
