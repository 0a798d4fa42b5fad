// The chapter loader through the host, against packs made by `vuvaziv pack`
// from encoder-made videos and served over HTTP on 127.0.0.1.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "host/gl/gl_context.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log.h"
#include "platform/net/reachability.h"
#include "platform/odr/odr.h"
#include "platform/odr/pack.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "tests/chapters/chapter_fixture.h"
#include "tests/chapters/pack_server.h"
#include "tests/support/world.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace vz::test {
namespace {

// Drives the chapter loader through calls to the host, as the game would, and checks what it
// downloads, in which order and what the player is told. The packs are built once for the suite,
// while each test gets its own world, server and cache folder. Options and server faults are set
// first, then begin() starts the world and places profile 0, and a call such as loadAllProfiles
// sets the loading off. Completions reach the controller through the main queue, so a test must
// keep pumping the host for anything to move on. The host's clock moves separately, by explicit
// ticks, which lets the back-off be tested without real waiting.
constexpr size_t kPad = 200000;

// "C<n>", built up by appending (GCC 12 warns falsely on "x" + std::string).
std::string tag(int chapter) {
  std::string t = "C";
  t += std::to_string(chapter);
  return t;
}

std::vector<int> allChapters() {
  std::vector<int> c;
  for (int i = 1; i <= 18; ++i) c.push_back(i);
  return c;
}

// Tests share the packs in packs_ and must not change them; one that needs a damaged pack copies
// it and calls serve() on the copy. The world's options have to be settled before begin(), which
// starts it.
class ChapterLoader : public WorldTest {
 protected:
  static void SetUpTestSuite() {
    packs_ = new TempDir;
    ASSERT_TRUE(makeChapterPacks(*packs_ / "work", *packs_ / "server", allChapters(), kPad));
  }
  static void TearDownTestSuite() {
    delete packs_;
    packs_ = nullptr;
  }

  void SetUp() override {
    WorldTest::SetUp();
    vz::net::setService(net_);
    serve(*packs_ / "server");
    world.options.cacheDir = (world.dir() / "cache").string();
    // The application object is shared by the whole process, so alerts left by an earlier test
    // would be counted in this one.
    vz::ui::Application::shared().clearPresentations();
  }
  void TearDown() override {
    // The world stops before its server goes, so the shutdown of the server cannot show up as a
    // failed download.
    world.stop();
    server_.reset();
    vz::net::setService(nullptr);
    vz::ui::Application::shared().clearPresentations();
  }

  // Replaces any earlier server, and with it the port, so the URL in the options is renewed too.
  // Call it before the world starts.
  void serve(const fs::path& folder) {
    server_ = std::make_unique<PackServer>(folder);
    world.options.chaptersURL = server_->url();
  }

  // Started, initialised, every chapter at the 0.3 that setVideoSuffix gives
  // (or, unsuffixed, as when setVideoSuffix never ran: no priorities yet).
  BinkController* begin(int position, bool suffixed = true) {
    // These are EXPECT checks because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(world.start());
    BinkController* c = world.initialise();
    EXPECT_TRUE(c->chapters().onDemandEnabled());
    if (suffixed) c->chapters().setInitialPriorities();
    // Profile 0 moved through its operation, with no planning while on-demand loading is off.
    c->chapters().setEnabled(false);
    c->setProfile(0, position);
    c->chapters().setEnabled(true);
    return c;
  }

  // 2 means the chapter is there, or that on-demand loading is off; values below 1 are progress.
  double loaded(int chapter) { return *world.call("isChapterLoaded", {N(chapter)})->number(); }
  // Runs the main queue without moving the host's clock, so pumping alone never brings a back-off
  // to its end.
  void pump() { world.host()->tick(0); }
  // Pumps before each look at the condition, since completions take effect only when the main
  // queue runs. The limit is in real seconds, not the host's.
  bool waitUntil(const std::function<bool()>& done, double seconds = 20) {
    return eventually([&] { pump(); return done(); }, std::chrono::duration<double>(seconds));
  }
  // The pack's chapter tags in the order the server was asked for them.
  std::vector<std::string> fetchOrder() {
    std::vector<std::string> tags;
    // For "/C12/manifest.plist" the second slash is at index 4, so substr(1, 3) gives "C12". A
    // chapter that is retried appears again.
    for (const std::string& p : server_->paths("/manifest.plist")) tags.push_back(p.substr(1, p.find('/', 1) - 1));
    return tags;
  }
  static size_t packBytes(int chapter) {
    std::string error;
    auto m = vz::odr::readWholePack(*packs_ / "server" / tag(chapter), tag(chapter), &error);
    EXPECT_TRUE(m) << error;
    return m ? m->totalBytes() : 0;
  }
  // Lists the alerts presented so far, and one that was tapped away still counts. The pointers
  // lead to the application's own records, so ask again after each step rather than keep them.
  std::vector<const vz::ui::Presentation*> alerts() {
    std::vector<const vz::ui::Presentation*> out;
    for (const auto& p : vz::ui::Application::shared().presentations())
      if (p.kind == vz::ui::Presentation::Kind::Presented && p.screen.kind == "alert") out.push_back(&p);
    return out;
  }

  static TempDir* packs_;
  std::shared_ptr<vz::net::RecordingService> net_ = std::make_shared<vz::net::RecordingService>();  // reachable unless a test says otherwise
  std::unique_ptr<PackServer> server_;
};
TempDir* ChapterLoader::packs_ = nullptr;

TEST_F(ChapterLoader, SwitchedOffWithoutABaseURL) {
  // The server runs on, but the loader is given no URL, so the empty request list at the end shows
  // that it asked for nothing.
  world.options.chaptersURL.clear();
  ASSERT_TRUE(world.start());
  BinkController* c = world.initialise();
  EXPECT_FALSE(c->chapters().onDemandEnabled());
  vz::LogCapture log;
  // Even numbers outside 1 to 18 report 2 here, so no caller waits for a download that will never
  // start.
  for (int chapter : {-1, 0, 1, 18, 19}) EXPECT_EQ(loaded(chapter), 2) << chapter;
  world.call("requireAllChapters");
  world.call("loadAllProfiles");
  EXPECT_FALSE(c->chapters().doesRequireAllChapters());
  EXPECT_FALSE(c->chapters().chapterLoading());
  world.call("waitingForChapter", {N(4)});
  // The chapter waited for is noted even with loading off, though nothing is planned or fetched
  // for it.
  EXPECT_EQ(c->chapters().rushChapter(), 4);
  EXPECT_FALSE(log.contains("Load All Profiles"));
  EXPECT_FALSE(c->chapters().loadingNow());
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ChapterLoader, BaseURLInTheBundlesInfoPlistSwitchesItOn) {
  // The bundle's file must be in place before begin(), and the option is cleared so that the URL
  // can come from the plist alone.
  world.addFile("Info.plist", vz::plist::toXml(vz::plist::Dictionary{{vz::odr::kInfoPlistBaseURLKey, server_->url()}}));
  world.options.chaptersURL.clear();
  BinkController* c = begin(5);
  world.call("loadAllProfiles");
  ASSERT_TRUE(waitUntil([&] { return loaded(5) == 2; }));
  EXPECT_EQ(fetchOrder().front(), "C5");
  (void)c;
}

TEST_F(ChapterLoader, PositionFiveWithoutProfilesFetchesFiveToEightThenTheRestFromOne) {
  BinkController* c = begin(5);
  vz::LogCapture log;
  world.call("loadAllProfiles");
  ASSERT_TRUE(waitUntil([&] { return !c->chapters().chapterLoading() && !c->chapters().loadingNow(); }, 60));
  // The position lifts chapters 5 to 8 above the others. The rest keep their starting priorities,
  // which favour lower numbers, so they follow from 1 upwards.
  std::vector<std::string> expected = {"C5", "C6", "C7", "C8", "C1", "C2", "C3", "C4", "C9", "C10", "C11", "C12",
                                       "C13", "C14", "C15", "C16", "C17", "C18"};
  EXPECT_EQ(fetchOrder(), expected);
  for (int chapter : allChapters()) EXPECT_EQ(loaded(chapter), 2) << chapter;
  EXPECT_TRUE(log.contains("Load All Profiles"));
  EXPECT_TRUE(log.contains("Profile: 0 on 5"));
  // This is what the position alone gives chapter 5, still below its cap of 0.813. The next test
  // adds a profile on the same chapter and reaches that cap.
  EXPECT_TRUE(log.contains("Chapter 5 priority:0.746000"));
  EXPECT_TRUE(log.contains("Done loading: 5"));
  EXPECT_TRUE(log.contains("Finished loading all"));
  EXPECT_TRUE(alerts().empty());
}

TEST_F(ChapterLoader, ProfilesRaiseTheirChapterOnceAndNoChapterPassesItsCap) {
  // A pause at byte 0 holds the body from its start, but the server has already noted the request
  // by then.
  server_->pauseAt("/C5/manifest.plist", 0);  // nothing finishes while we look
  BinkController* c = begin(5);
  vz::UserDefaults& d = vz::UserDefaults::standard();
  d.setObject("profile_1", vz::plist::Dictionary{{"chapter", 12}});
  d.setObject("profile_2", vz::plist::Dictionary{{"chapter", 12}, {"data", "x"}});
  d.setObject("profile_3", vz::plist::Dictionary{{"chapter", 5}});
  // A profile without a chapter must be passed over without upsetting the planning.
  d.setObject("profile_4", vz::plist::Dictionary{{"data", "no chapter"}});
  world.call("loadAllProfiles");
  auto at = [&](int chapter) { return c->chapters().chapterPriorities().at(std::to_string(chapter)); };
  // Two profiles are on chapter 12, yet 0.2 is added once: 0.3 + 0.006 + 0.006 + 0.2 = 0.512. The
  // sum is narrowed to float and widened again, because an exact comparison needs the same
  // rounding as the stored value.
  EXPECT_EQ(at(12), static_cast<double>(static_cast<float>(0.3f + 0.006 + 0.006 + 0.2)));
  // The small term is 0.001 for each chapter below 18, so chapter 5 has 0.013 and a cap of 0.813.
  // Its 0.746 from the position plus 0.2 for the profile would be 0.946, so the cap applies.
  EXPECT_EQ(at(5), static_cast<double>(static_cast<float>(0.8 + 0.013))) << "position and profile: capped";
  EXPECT_EQ(at(9), static_cast<double>(static_cast<float>(0.3f + 0.009)));
  for (const auto& [key, priority] : c->chapters().chapterPriorities()) EXPECT_LE(priority, 0.8 + 0.018) << key;
  ASSERT_TRUE(c->chapters().chapterLoading());
  // Next to fetch after 5 (in flight): 6, then 12 above the untouched ones.
  std::vector<std::string> queue(c->chapters().chapterLoading()->rbegin(), c->chapters().chapterLoading()->rend());
  EXPECT_EQ(std::vector<std::string>(queue.begin(), queue.begin() + 4), (std::vector<std::string>{"6", "7", "8", "12"}));
  server_->releaseAll();
}

TEST_F(ChapterLoader, RushChapterEighteenIsNotRaisedButItsRequestIsUrgent) {
  BinkController* c = begin(15, false);  // only 15 to 18 reach the threshold
  vz::LogCapture log;
  // Holding chapter 18 at its manifest keeps its request in flight long enough to be examined.
  server_->pauseAt("/C18/manifest.plist", 0);
  world.call("waitingForChapter", {N(18)});
  EXPECT_EQ(c->chapters().rushChapter(), 18);
  EXPECT_NE(c->chapters().chapterPriorities().at("18"), 1.0);
  ASSERT_TRUE(waitUntil([&] { return c->chapters().loadingNow() && c->chapters().loadingNow()->tags().count("C18"); }));
  EXPECT_TRUE(c->chapters().loadingNow()->isUrgent());
  EXPECT_TRUE(log.contains("RUSHING chapter"));
  server_->releaseAll();
  ASSERT_TRUE(waitUntil([&] { return loaded(18) == 2; }));
  EXPECT_EQ(c->chapters().rushChapter(), 0);
  EXPECT_TRUE(log.contains("done RUSHING chapter"));
  // Chapter 18 still comes last: being waited for made its request urgent but did not move it
  // ahead of 15 to 17.
  EXPECT_EQ(fetchOrder(), (std::vector<std::string>{"C15", "C16", "C17", "C18"}));
}

TEST_F(ChapterLoader, ProgressWhileWaitingBehindAnotherChapterThenDuringItsOwnDownload) {
  // Each pack is held at 40 % of its bytes until released.
  const size_t at7 = packBytes(7) * 2 / 5, at3 = packBytes(3) * 2 / 5;
  server_->pauseAt("/C7/pad7", at7);
  server_->pauseAt("/C3/pad3", at3);
  BinkController* c = begin(7);
  world.call("loadAllProfiles");
  ASSERT_TRUE(waitUntil([&] {
    const auto& now = c->chapters().loadingNow();
    return now && now->fractionCompleted() >= 0.39;
  }));
  // Waiting behind another chapter fills the first half of the bar: 0.4 of chapter 7 shows as 0.4
  // / 2 = 0.2 for chapter 3.
  EXPECT_NEAR(loaded(3), 0.2, 1e-4) << "chapter 3 waits behind chapter 7 at 40 %";
  // The loader remembers that chapter 3 was asked for while another was loading, which decides how
  // its own progress is shown later.
  EXPECT_EQ(c->chapters().loadingWrongChapter(), "3");
  // Chapter 7 never waited behind another, so its progress is shown unscaled.
  EXPECT_NEAR(loaded(7), 0.4, 1e-4);

  // The player waits for chapter 3: the download in flight (7) becomes urgent.
  ASSERT_FALSE(c->chapters().loadingNow()->isUrgent());
  world.call("waitingForChapter", {N(3)});
  EXPECT_TRUE(c->chapters().loadingNow()->isUrgent());
  EXPECT_TRUE(c->chapters().loadingNow()->tags().count("C7"));
  EXPECT_EQ(c->chapters().chapterLoading()->back(), "3");
  // The capture starts after the first call, so it can hold only what the repeated call logs.
  vz::LogCapture log;
  world.call("waitingForChapter", {N(3)});  // the same chapter again does nothing
  EXPECT_FALSE(log.contains("Load All Profiles"));

  // Only chapter 7 is let go; the hold on chapter 3 stays for the next measurement.
  server_->release("/C7/pad7");
  ASSERT_TRUE(waitUntil([&] {
    const auto& now = c->chapters().loadingNow();
    return now && now->tags().count("C3") && now->fractionCompleted() >= 0.39;
  }));
  // Having waited, chapter 3 fills the second half of the bar: 0.5 + 0.4 / 2 = 0.7. The player
  // thus never sees the bar fall back.
  EXPECT_NEAR(loaded(3), 0.7, 1e-4) << "chapter 3 at 40 % after having waited";
  EXPECT_EQ(loaded(7), 2);
  EXPECT_TRUE(c->chapters().loadingNow()->isUrgent());
  server_->releaseAll();
  ASSERT_TRUE(waitUntil([&] { return loaded(3) == 2; }));
}

TEST_F(ChapterLoader, FailedDownloadAlertsAndRetriesTheSameChapterAfterABackOff) {
  BinkController* c = begin(5);
  // The server stops before anything is asked for, so the first fetch is refused at its manifest.
  server_->stop();
  vz::LogCapture log;
  world.call("loadAllProfiles");
  ASSERT_TRUE(waitUntil([&] { return log.containsPrefix("Retrying chapter 5"); }));
  EXPECT_FALSE(c->chapters().loadingNow());
  EXPECT_TRUE(log.containsPrefix("On-Demand Error: "));
  ASSERT_EQ(alerts().size(), 1u);
  const vz::ui::ScreenRecord& alert = alerts()[0]->screen;
  ASSERT_EQ(alert.fields.size(), 3u);
  EXPECT_EQ(alert.fields[0], "Error Downloading Scene");
  EXPECT_EQ(alert.fields[1], "The resources tagged C5 could not be loaded. The server refused the connection (" +
                                 server_->url() + "/C5/manifest.plist).");
  EXPECT_EQ(alert.fields[2], "Continue");
  auto controller = std::dynamic_pointer_cast<vz::ui::AlertController>(alerts()[0]->controller);
  ASSERT_TRUE(controller);
  EXPECT_EQ(controller->preferredStyle(), vz::ui::AlertController::Style::Alert);
  EXPECT_EQ(controller->actions()[0].style, vz::ui::AlertAction::Style::Cancel);
  EXPECT_EQ(c->chapters().chapterLoading()->back(), "5") << "the same chapter is next";
  EXPECT_EQ(log.count("Individually Loading next chapter: 5"), 1u);

  // Nothing is asked again until the host's clock passes the back-off.
  world.host()->tick(0.5);
  EXPECT_EQ(log.count("Individually Loading next chapter: 5"), 1u);
  world.host()->tick(0.5);
  EXPECT_EQ(log.count("Individually Loading next chapter: 5"), 2u);
  // The second failure doubles the back-off to two seconds, which the tick of 2 below then covers.
  ASSERT_TRUE(waitUntil([&] { return log.containsPrefix("Retrying chapter 5 in 2"); }));
  EXPECT_EQ(alerts().size(), 1u) << "the first alert is still up";
  // Once the alert is dismissed, the next failure may show a new one, which makes two in the
  // record.
  controller->tap(0);
  world.host()->tick(2);
  ASSERT_TRUE(waitUntil([&] { return alerts().size() == 2; }));
  EXPECT_EQ(log.count("Individually Loading next chapter: 5"), 3u);
}

TEST_F(ChapterLoader, NoNetworkShowsTheConnectionAlertAndStillFetches) {
  net_->setFlags(0);
  begin(5);
  world.call("loadAllProfiles");
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0]->screen.fields,
            (std::vector<std::string>{"Connection error.",
                                      "Could not connect to the App store. Please check your internet connection and "
                                      "try again.",
                                      "Continue"}));
  ASSERT_TRUE(waitUntil([&] { return loaded(5) == 2; }));
}

TEST_F(ChapterLoader, DamagedPackIsNeverCountedAsLoaded) {
  TempDir other;
  // The suite's packs are shared, so the damage is done to a copy, served from its own folder.
  fs::copy(*packs_ / "server/C5", other / "C5");
  {
    std::fstream f(other / "C5/scene5", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(40);
    f.put('\x7f');
  }
  serve(other.path());
  BinkController* c = begin(5);
  vz::LogCapture log;
  world.call("loadAllProfiles");
  ASSERT_TRUE(waitUntil([&] { return log.containsPrefix("Retrying chapter 5"); }));
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_NE(alerts()[0]->screen.fields[1].find("checksum"), std::string::npos) << alerts()[0]->screen.fields[1];
  EXPECT_NE(loaded(5), 2);
  EXPECT_FALSE(c->chapters().isFetched(5));
  EXPECT_FALSE(fs::exists(world.dir() / "cache/C5"));
  // The array starts with three bytes, so an unchanged size shows that no asset was put into it.
  ValuePtr bytes = vz::host::Value::makeByteArray(3);
  world.call("getBytesFor", {S("scene5"), bytes});
  EXPECT_EQ(bytes->byteArray()->bytes.size(), 3u) << "no asset of a broken pack";
}

TEST_F(ChapterLoader, FetchedVideoIsFoundByLoadVideoAndDrawnAndKeptForTheNextStart) {
  world.options.gl = vz::host::GlMode::Headless;
  begin(5);
  world.call("loadAllProfiles");
  ASSERT_TRUE(waitUntil([&] { return loaded(5) == 2; }));
  ValuePtr bytes = vz::host::Value::makeByteArray(0);
  world.call("getBytesFor", {S("scene5"), bytes});
  EXPECT_EQ(bytes->byteArray()->bytes.size(), fs::file_size(*packs_ / "work/C5/scene5"));
  // The drawing part is skipped where no GL context could be made; the cache check after it runs
  // either way.
  if (world.host()->gl()) {
    world.call("initBink");
    EXPECT_EQ(literal(world.call("loadVideo", {S("scene5"), S("")})), "true");
    EXPECT_NE(world.controller()->video().Bink(), nullptr);
    EXPECT_EQ(literal(world.call("nextFrame")), "true");
    world.call("setdraw", {N(0), N(0), N(1), N(1)});
    world.host()->gl()->bindStage();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    world.call("draw");
    std::vector<uint8_t> pixels = world.host()->gl()->readPixels();
    // The clear leaves bytes of 0 for the colours and 255 for alpha, so a value from 17 to 254
    // must come from the video.
    EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](uint8_t v) { return v > 16 && v != 255; }))
        << "the chapter's video was drawn";
  }

  // The next start finds the pack in the cache, with the server gone.
  world.stop();
  // With the server stopped and the cache folder kept, chapter 5 can be reported as loaded only
  // from the cached pack.
  server_->stop();
  begin(5);
  world.call("loadAllProfiles");
  ASSERT_TRUE(waitUntil([&] { return loaded(5) == 2; }));
}

TEST_F(ChapterLoader, RequireAllChaptersFetchesEveryChapterUrgently) {
  // The profile is on chapter 9, yet the expected order runs from 1 to 18: requiring all chapters
  // overrides the preference for the position.
  BinkController* c = begin(9, false);
  vz::LogCapture log;
  server_->pauseAt("/C1/manifest.plist", 0);
  world.call("requireAllChapters");
  EXPECT_TRUE(log.contains("Requiring all chapters"));
  ASSERT_TRUE(waitUntil([&] { return c->chapters().loadingNow() && c->chapters().loadingNow()->tags().count("C1"); }));
  EXPECT_TRUE(c->chapters().loadingNow()->isUrgent());
  server_->releaseAll();
  ASSERT_TRUE(waitUntil([&] { return !c->chapters().chapterLoading() && !c->chapters().loadingNow(); }, 60));
  std::vector<std::string> expected;
  for (int i : allChapters()) expected.push_back(tag(i));
  EXPECT_EQ(fetchOrder(), expected);
}

// With the recording service: one request at a time, its completion handed
// to the main queue before it touches the controller.
TEST_F(ChapterLoader, OneRequestAtATimeAndCompletionsOnTheMainQueue) {
  // begin() is not used here because the recording service has to be installed between the start
  // and the initialisation.
  ASSERT_TRUE(world.start());
  auto fake = std::make_shared<vz::odr::RecordingService>(vz::odr::RecordingService::Options{std::nullopt, true});
  vz::odr::setService(fake);
  BinkController* c = world.initialise();
  ASSERT_TRUE(c->chapters().onDemandEnabled());
  c->chapters().setInitialPriorities();
  c->chapters().setEnabled(false);
  c->setProfile(0, 2);  // profile 0 moved with no planning
  c->chapters().setEnabled(true);
  world.call("loadAllProfiles");
  world.call("loadAllProfiles");  // a planning while one is in flight starts nothing
  ASSERT_EQ(fake->count(), 1u);
  auto first = fake->requests()[0];
  EXPECT_EQ(first->tags(), (std::set<std::string>{"C2"}));
  EXPECT_NEAR(first->loadingPriority(), c->chapters().chapterPriorities().at("2"), 1e-9);

  fake->succeed(0);
  // This polls with eventually() rather than waitUntil(), which would pump the main queue and
  // spoil the two checks that follow.
  ASSERT_TRUE(eventually([&] { return first->accessGranted(); }));
  EXPECT_FALSE(c->chapters().isFetched(2)) << "nothing changes before the main queue runs";
  EXPECT_EQ(c->chapters().loadingNow(), first);
  // The request is granted before its completion posts to the main queue.
  EXPECT_TRUE(waitUntil([&] { return c->chapters().isFetched(2); }));
  // Handling the completion of chapter 2 on the main queue also starts the next request, so there
  // are now two.
  ASSERT_EQ(fake->count(), 2u);
  EXPECT_EQ(fake->requests()[1]->tags(), (std::set<std::string>{"C3"}));

  vz::odr::Error error = vz::odr::makeError(vz::odr::Failure::NotFound, "C3", "");
  fake->fail(1, error);
  ASSERT_TRUE(waitUntil([&] { return !c->chapters().loadingNow(); }));
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0]->screen.fields[1],
            "The resources tagged C3 could not be loaded. Please check your internet connection and try again.")
      << "no failure reason: the localised hint";
  // One second on the host's clock ends the back-off, and chapter 3 is asked for again instead of
  // chapter 4.
  world.host()->tick(1.0);
  ASSERT_EQ(fake->count(), 3u);
  EXPECT_EQ(fake->requests()[2]->tags(), (std::set<std::string>{"C3"}));
  // The service is set for the whole process, so the recording one must not stay for later tests.
  vz::odr::setService(nullptr);
}

// A cache on a disk too small for the chapter: the alert says so, the partial
// pack is removed so that saves can still land, and the retry after the
// back-off loads the chapter once there is room.
TEST_F(ChapterLoader, AFullDiskGivesItsSpaceBackAndTheRetryLoadsOnceThereIsRoom) {
  const fs::path cache = world.dir() / "cache";
  fs::create_directories(cache);
  // The 64 KiB disk is smaller than the pad of one pack, so the download must run out of space.
  // Mounting needs rights that not every machine gives, hence the skip.
  if (::mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    // Runs on an early return from a failed ASSERT too. The detach is lazy because the world is
    // still running and may have files open in the cache.
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{cache};
  begin(5);
  vz::LogCapture log;
  world.call("loadAllProfiles");
  ASSERT_TRUE(waitUntil([&] { return log.containsPrefix("Retrying chapter 5"); }));
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_NE(alerts()[0]->screen.fields[1].find("not enough space"), std::string::npos) << alerts()[0]->screen.fields[1];
  std::error_code ec;
  // The error_code forms end the loop instead of throwing if an entry vanishes during the walk.
  for (fs::recursive_directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec))
    EXPECT_EQ(it->path().string().find(".partial"), std::string::npos) << it->path();
  // 48 KiB fits on the 64 KiB disk only if at most 16 KiB are still taken, so a large partial pack
  // left behind would make this write fail.
  EXPECT_TRUE(writeFile(cache / "save.plist", std::string(48 << 10, 's'))) << "the space is free again";
  fs::remove(cache / "save.plist");

  // Remounting enlarges the same file system in place, so the running loader keeps its cache
  // folder and needs no restart.
  ASSERT_EQ(::mount("tmpfs", cache.c_str(), "tmpfs", MS_REMOUNT, "size=4m"), 0) << std::strerror(errno);
  world.host()->tick(1.0);  // the back-off of the first failure
  ASSERT_TRUE(waitUntil([&] { return loaded(5) == 2; }));
}

}  // namespace
}  // namespace vz::test
