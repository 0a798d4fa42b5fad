// The game services' Linux backend (achievements in a property-list file)
// and the photo album's folder (PNG files moved into place whole), against
// real files in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "platform/defaults/plist_value.h"
#include "platform/dispatch/dispatch.h"
#include "platform/games/games.h"
#include "platform/photos/photos.h"
#include "platform/ui/image.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace vz::test {
namespace {

using namespace vz;
using vz::test::TempDir;

// Reports one achievement and blocks until its completion has run, so a test can go straight on to
// what the report left behind. An empty result means success. The callback captures this
// function's locals by reference, which holds because the function waits on the future for the
// callback's answer before it returns.
std::optional<games::Error> reportAndWait(games::Service& s, const std::string& id, double pct = 100) {
  auto a = games::Achievement::create(id);
  a->setPercentComplete(pct);
  std::promise<std::optional<games::Error>> done;
  auto main = std::this_thread::get_id();
  s.report({a}, [&](std::optional<games::Error> e) {
    EXPECT_NE(std::this_thread::get_id(), main) << "the completion runs on another thread";
    done.set_value(e);
  });
  auto f = done.get_future();
  EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  return f.get();
}

TEST(GameServices, ReportsLandInThePlayersRecordWithDateAndPercentage) {
  TempDir dir;
  auto file = dir / "achievements.plist";
  auto s = games::makeLinuxService(file, games::PlayerState::SignedIn);
  EXPECT_TRUE(s->isAuthenticated());
  EXPECT_FALSE(reportAndWait(*s, "ACH_FIRST_STEPS"));
  EXPECT_FALSE(reportAndWait(*s, "ACH_HALF", 50));

  std::optional<plist::Value> root = plist::readFile(file);
  ASSERT_TRUE(root) << "a readable property list";
  // The file is keyed first by player ID, then by achievement ID, so the records of several
  // players can share one property list.
  plist::Value mine = (*root)[s->playerID()];
  ASSERT_TRUE(mine.dictionary());
  EXPECT_EQ(mine.dictionary()->size(), 2u);
  EXPECT_DOUBLE_EQ(mine["ACH_FIRST_STEPS"]["percentComplete"].asReal(), 100.0);
  EXPECT_DOUBLE_EQ(mine["ACH_HALF"]["percentComplete"].asReal(), 50.0);
  plist::Value when = mine["ACH_FIRST_STEPS"]["date"];
  ASSERT_TRUE(when.date());
  // Property-list dates count from the start of 2001 in UTC, while std::time counts from 1970. The
  // 31 years between have 8 leap days: 11323 days of 86400 seconds make 978307200.
  const double now = double(std::time(nullptr)) - 978307200.0;
  EXPECT_NEAR(when.date()->secondsSince2001, now, 60);

  // Another service on the same file (the next run) sees what was awarded.
  auto again = games::makeLinuxService(file, games::PlayerState::SignedIn);
  EXPECT_EQ(again->awarded().count("ACH_HALF"), 1u);
}

// Both cases use one path, and the file is looked for only after the loop, so neither a signed-out
// nor a failing player may create it.
TEST(GameServices, SignedOutAndFailingPlayersReportNothing) {
  TempDir dir;
  auto file = dir / "achievements.plist";
  struct Case {
    games::PlayerState state;
    long code;
  } cases[] = {{games::PlayerState::SignedOut, games::kErrorNotAuthenticated},
               {games::PlayerState::Failing, games::kErrorUnknown}};
  for (const Case& c : cases) {
    auto s = games::makeLinuxService(file, c.state);
    std::optional<games::Error> e = reportAndWait(*s, "ACH");
    ASSERT_TRUE(e) << games::playerStateName(c.state);
    EXPECT_EQ(e->code, c.code);
    EXPECT_FALSE(e->description.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(GameServices, AFileThatCannotBeWrittenOrReadFailsTheReportAndKeepsTheFile) {
  // A regular file stands where the path needs a folder, so the record's parent can neither be
  // created nor opened, whatever the user's permissions.
  TempDir dir;
  ASSERT_TRUE(writeFile(dir / "plain", "x"));
  auto blocked = games::makeLinuxService(dir / "plain" / "achievements.plist", games::PlayerState::SignedIn);
  std::optional<games::Error> e = reportAndWait(*blocked, "ACH");
  ASSERT_TRUE(e);
  // The advice has to name the path in the way, not just say that something failed.
  EXPECT_NE(e->recoverySuggestion.find(dir.file("plain")), std::string::npos) << e->recoverySuggestion;

  auto garbage = dir / "garbage.plist";
  ASSERT_TRUE(writeFile(garbage, "not a property list"));
  auto s = games::makeLinuxService(garbage, games::PlayerState::SignedIn);
  EXPECT_TRUE(reportAndWait(*s, "ACH"));
  // The report must not replace a file it could not parse with a new one holding just this award,
  // since that would wipe whatever the file held.
  EXPECT_EQ(readText(garbage), "not a property list");
}

TEST(GameServices, TheHandlerHearsTheStateOnTheMainQueueAndEveryChange) {
  // The main queue is shared by the process, so blocks left by an earlier test would otherwise run
  // in this test's pumps.
  dispatch::mainQueue().clear();
  auto s = games::makeLinuxService({}, games::PlayerState::SignedOut);
  std::vector<bool> heard;
  s->setAuthenticateHandler([&](std::shared_ptr<ui::ViewController>, std::optional<games::Error> e) {
    EXPECT_TRUE(dispatch::isMainThread());
    // False for the signed-out call and true for the signed-in one. The state is read when the
    // handler runs, not when the call was queued.
    heard.push_back(!e && s->isAuthenticated());
  });
  EXPECT_TRUE(heard.empty()) << "not on the caller's stack";
  // Runs the first call before the state changes. Pumped later, it could already find the player
  // signed in, and the expected false would be lost.
  dispatch::advanceAndPump(0);
  s->setPlayerState(games::PlayerState::SignedIn);
  s->setPlayerState(games::PlayerState::SignedIn);  // no change, no call
  dispatch::advanceAndPump(0);
  EXPECT_EQ(heard, (std::vector<bool>{false, true}));
  // In memory only: the award is kept for the run.
  EXPECT_FALSE(reportAndWait(*s, "ACH"));
  EXPECT_EQ(s->awarded().count("ACH"), 1u);
}

// Builds an opaque RGBA picture whose channels follow x and y differently, so swapped axes, rows
// or channels change the bytes. Pixel (3, 2) is 21, 22, 1, 255. Values wrap at 256: x = 39 gives
// 273, stored as 17. Alpha 255 makes straight and premultiplied colour the same.
std::shared_ptr<const ui::Image> testImage(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 7);
      p[1] = uint8_t(y * 11);
      p[2] = uint8_t(x ^ y);
      p[3] = 255;
    }
  return std::make_shared<ui::Image>(w, h, std::move(px));
}

// The photo album's counterpart of reportAndWait: an empty result means the picture was saved. A
// null image is passed on as it is, so that a test can see it refused.
std::optional<photos::Error> saveAndWait(photos::Library& lib, std::shared_ptr<const ui::Image> img) {
  std::promise<std::optional<photos::Error>> done;
  lib.saveImage(std::move(img), [&](std::optional<photos::Error> e) { done.set_value(e); });
  auto f = done.get_future();
  EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  return f.get();
}

// Lists hidden files too, so a leftover temporary shows up in the count. A missing folder gives an
// empty list instead of an exception, and sorting removes the unspecified order of directory
// iteration.
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PhotoAlbum, SavesEachPictureAsAWholePNGUnderItsOwnName) {
  TempDir dir;
  auto album = dir / "Pictures" / "Game";  // made when missing
  auto lib = photos::makeFolderLibrary(album);
  auto img = testImage(40, 30);
  EXPECT_FALSE(saveAndWait(*lib, img));
  EXPECT_FALSE(saveAndWait(*lib, img));  // same second: a second name, nothing overwritten
  auto files = filesIn(album);
  ASSERT_EQ(files.size(), 2u) << "two pictures and no temporary left";
  for (const auto& f : files) {
    EXPECT_EQ(f.extension(), ".png");
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(f.filename().string().rfind("VuvaZIV ", 0), 0u) << f;
    auto back = ui::Image::fromPNGFile(f);
    ASSERT_TRUE(back);
    // PNG is lossless, so the pixels must come back exactly.
    EXPECT_EQ(back->rgba(), img->rgba());
  }
}

TEST(PhotoAlbum, AStaleTemporaryIsRemovedAFreshOneKept) {
  TempDir dir;
  // Removal takes both the temporary's name and enough age. The first file has both, the second
  // only the name, the third only the age.
  auto stale = dir / ".vuvaziv-picture-abc123", fresh = dir / ".vuvaziv-picture-def456", other = dir / ".keep";
  for (const auto& p : {stale, fresh, other}) ASSERT_TRUE(writeFile(p, "half"));
  // Two hours is past the cleanup's age limit, and a file written a moment ago is not.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  std::filesystem::last_write_time(stale, old);
  std::filesystem::last_write_time(other, old);
  auto lib = photos::makeFolderLibrary(dir.path());
  EXPECT_FALSE(saveAndWait(*lib, testImage(2, 2)));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(fresh)) << "maybe another game's picture being written";
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST(PhotoAlbum, AFolderThatCannotBeWrittenIsARealFailure) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir / "file", "x"));
  auto lib = photos::makeFolderLibrary(dir / "file" / "Pictures");
  std::optional<photos::Error> e = saveAndWait(*lib, testImage(4, 4));
  ASSERT_TRUE(e);
  // The message has to show which folder failed, here one whose parent is a regular file.
  EXPECT_NE(e->description.find("file/Pictures"), std::string::npos) << e->description;
  EXPECT_FALSE(e->recoverySuggestion.empty());
  EXPECT_TRUE(saveAndWait(*lib, nullptr)) << "no picture: refused";
}

TEST(PhotoAlbum, DefaultFolderIsTheUsersPictures) {
  // A relative path would make the album depend on the folder the game was started from.
  std::filesystem::path p = photos::defaultPicturesDir();
  EXPECT_TRUE(p.is_absolute()) << p;
}

}  // namespace
}  // namespace vz::test
