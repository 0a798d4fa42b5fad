// The console against a real local server: `sleep` lets real downloads
// finish; a cache on a full disk is reported with its reason.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/chapters/chapter_fixture.h"
#include "tests/chapters/pack_server.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace vz::test {
namespace {

// Gives each test its own four packs, with 150000 bytes of padding apiece, and a server for them.
// Members are destroyed in reverse order, so server_ goes before the folder it serves from.
class ConsoleChapters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(makeChapterPacks(dir_ / "work", dir_ / "server", {1, 2, 3, 4}, 150000));
    server_ = std::make_unique<PackServer>(dir_ / "server");
  }
  // Runs `script` after `before` (shell commands, may be empty), in a
  // mount namespace of its own when `ownMounts`; its standard output.
  std::string run(const std::string& script, const std::string& cache, const std::string& before = "",
                  bool ownMounts = false) {
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before the console reads it.
    std::ofstream(dir_ / "script") << script;
    std::string command = shellQuote(VZ_CLI) + " script " + shellQuote(dir_.file("script")) +
                          " --gl none --chapters " + server_->url() + " --cache " + shellQuote(cache) + " > " +
                          shellQuote(dir_.file("out")) + " 2>/dev/null";
    // Joined before the unshare wrapping below, so that a mount made by `before` is in the same
    // namespace as the console and visible to it.
    if (!before.empty()) command = before + " && " + command;
    if (ownMounts) command = "unshare -m sh -c " + shellQuote(command);
    // Qualified because the member run() hides the free function.
    EXPECT_EQ(vz::test::run(command), 0) << command;
    return readText(dir_ / "out");
  }
  TempDir dir_;
  std::unique_ptr<PackServer> server_;
};

TEST_F(ConsoleChapters, SleepRunsTheMainLoopOnTheWallClockUntilChaptersArrive) {
  // Position 1 and no settings: chapters 1 to 4 are wanted.
  server_->throttle(50000, std::chrono::milliseconds(20));
  const auto t0 = std::chrono::steady_clock::now();
  std::string out = run(
      "object icInitialise\nobject loadAllProfiles\ntick 0\nobject isChapterLoaded 4\nsleep 3\n"
      "object isChapterLoaded 1\nobject isChapterLoaded 2\nobject isChapterLoaded 3\nobject isChapterLoaded 4\n"
      "progress\n",
      dir_.file("cache"));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(seconds, 3.0);
  // `tick` and `sleep` print nothing: the 0 is chapter 4 before the sleep, and the four 2s are
  // chapters 1 to 4 after it.
  EXPECT_EQ(out,
            "true\nnull\n0\n2\n2\n2\n2\n"
            "progress 4\n\"C1\" 1 done\n\"C2\" 1 done\n\"C3\" 1 done\n\"C4\" 1 done\n")
      << "chapter 4 waits behind chapter 1 before the sleep; `progress` follows the four downloads";
}

TEST_F(ConsoleChapters, FullDiskIsTheAlertsReason) {
  fs::create_directories(dir_ / "small");
  const std::string small = dir_.file("small");
  const std::string mount = "mount -t tmpfs -o size=64k tmpfs " + shellQuote(small);
  // This trial mount vanishes with its namespace, so the real run below has to mount again,
  // through `before`.
  if (vz::test::run("unshare -m sh -c " + shellQuote(mount) + " 2>/dev/null") != 0)
    GTEST_SKIP() << "cannot mount a small file system in a mount namespace (unshare -m) here";
  // The cache is the 64k file system, too small for the padding of C1 alone, while the script and
  // the output stay outside it.
  std::string out = run("object icInitialise\nobject loadAllProfiles\nsleep 1\npresented\n", small,
                        mount, true);
  // Searches for the alert because the output also holds the lines of the statements before it.
  EXPECT_NE(out.find("alert \"Error Downloading Scene\" \"The resources tagged C1 could not be loaded. There is not "
                     "enough space on the disk for the pack C1.\" \"Continue\""),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace vz::test
