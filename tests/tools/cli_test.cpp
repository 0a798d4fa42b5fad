// build/bin/vuvaziv as a user runs it: `functions` and `script`, against the
// tiny test extension and, end to end, against the real extension.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace vz::test {
namespace {

namespace fs = std::filesystem;


std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct CliRun {
  int status;
  std::string out, err;
};

// Runs vuvaziv with args; `script` (when not empty) is written to a file that
// replaces the "SCRIPT" argument, or fed on standard input for "-".
CliRun vuvaziv(const TempDir& dir, std::vector<std::string> args, const std::string& script = {}) {
  fs::path file = dir.path() / "in.vz";
  writeFile(file, script);
  // A cloud folder and a user-defaults folder of the run's own, never the user's.
  std::string cmd = "SDL_AUDIODRIVER=dummy VZ_EXTENSION= XDG_CONFIG_HOME=" + shellQuote((dir.path() / "config").string()) +
                    " VZ_CLOUD=" + shellQuote((dir.path() / "cloud").string()) +
                    " " + shellQuote(VZ_CLI);
  bool stdinScript = false;
  for (const std::string& a : args) {
    cmd += ' ';
    cmd += shellQuote(a == "SCRIPT" ? file.string() : a);
    stdinScript |= a == "-";
  }
  if (stdinScript) cmd += " < " + shellQuote(file.string());
  cmd += " > " + shellQuote((dir.path() / "out").string()) + " 2> " + shellQuote((dir.path() / "err").string());
  int raw = std::system(cmd.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(dir.path() / "out"), readText(dir.path() / "err")};
}

#ifdef VZ_TEST_EXTENSION
std::vector<std::string> withTestExtension(std::vector<std::string> args) {
  for (const char* a : {"--extension", VZ_TEST_EXTENSION, "--gl", "none", "--window", "64x36"}) args.push_back(a);
  return args;
}

TEST(CliFunctions, ListsBothTablesAsReceived) {
  TempDir dir;
  CliRun r = vuvaziv(dir, {"functions", "--extension", VZ_TEST_EXTENSION});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "object 0 echo\nobject 1 setData\nobject 2 getData\nobject 3 dispatch\nobject 4 dispatchFromThread\n"
            "object 5 fill\nobject 6 paint\nobject 7 keepAcquired\nobject 8 keepHandle\nobject 9 returnKept\n"
            "object 10 makeSize\nobject 11 clearRed\nstatic 0 kind\nstatic 1 echo\n");
}

TEST(CliScript, CallsVariablesEventsAndTicks) {
  TempDir dir;
  const std::string script =
      "# the test extension's functions\n"
      "static kind\n"
      "object makeSize 8 4   # an Object\n"
      "let buf = bytes:1\n"
      "object fill $buf 3\n"
      "print $buf bitmap:2x1 \"\\\"q\\\"\"\n"
      "let echoed = object echo 0.5\n"
      "object echo $echoed\n"
      "object dispatch \"LOADED_IMAGE\" \"door\"\n"
      "events\n"
      "tick 0.05\n"
      "\n"
      "events\n"
      "events\n";
  CliRun r = vuvaziv(dir, withTestExtension({"script", "SCRIPT"}), script);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\"static\"\n"
            "{height:4,width:8}\n"
            "true\n"
            "bytes:3#22ae7a28\n"  // FNV-1a of 00 01 02
            "bitmap:2x1#9be17165\n"
            "\"\\\"q\\\"\"\n"
            "0.5\n"
            "0.5\n"
            "true\n"
            "events 0\n"
            "events 1\n"
            "object \"LOADED_IMAGE\" \"door\"\n"
            "events 0\n");
}

TEST(CliScript, AByteOrderMarkAtTheStartIsSkipped) {
  TempDir dir;
  CliRun r = vuvaziv(dir, withTestExtension({"script", "SCRIPT"}), "\xEF\xBB\xBFstatic echo true\nstatic echo 2\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "true\n2\n");
}

TEST(CliScript, StandardInputIsAScriptToo) {
  TempDir dir;
  CliRun r = vuvaziv(dir, withTestExtension({"script", "-"}), "static echo true\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "true\n");
}

// A bad line stops the script there: the lines before it have run, status 2.
TEST(CliScript, AMalformedLineStopsWithItsNumber) {
  struct Case {
    std::string script;
    std::string out;
    std::string err;
  } cases[] = {
      {"static kind\nstatic kind \"a\nstatic kind\n", "\"static\"\n", "vuvaziv script: line 2: unterminated string\n"},
      {"# one\n\nobject nope\n", "", "vuvaziv script: line 3: the object context has no function \"nope\"\n"},
      {"static kind\nobject echo $missing\n", "\"static\"\n",
       "vuvaziv script: line 2: no variable $missing (set one with let missing = ...)\n"},
      {"static makeSize 1 2\n", "", "vuvaziv script: line 1: the static context has no function \"makeSize\"\n"},
      {"tick\n", "", "vuvaziv script: line 1: expected: tick SECONDS (a number, 0 or more)\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    CliRun r = vuvaziv(dir, withTestExtension({"script", "SCRIPT"}), c.script);
    EXPECT_EQ(r.status, 2) << c.script;
    EXPECT_EQ(r.out, c.out) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
  }
}

TEST(CliScript, BadInvocations) {
  TempDir dir;
  EXPECT_EQ(vuvaziv(dir, {"script"}).status, 2);
  EXPECT_EQ(vuvaziv(dir, withTestExtension({"script", "SCRIPT", "--window", "0x0"})).status, 2);
  EXPECT_EQ(vuvaziv(dir, withTestExtension({"script", "SCRIPT", "--frobnicate"})).status, 2);
  CliRun missing = vuvaziv(dir, withTestExtension({"script", (dir.path() / "absent.vz").string()}));
  EXPECT_EQ(missing.status, 1) << "an input that cannot be used, as for probe and play";
  EXPECT_NE(missing.err.find("absent.vz: No such file or directory"), std::string::npos) << missing.err;
  CliRun noLib = vuvaziv(dir, {"script", "SCRIPT", "--extension", "/nonexistent/lib.so", "--gl", "none"});
  EXPECT_EQ(noLib.status, 1);
  EXPECT_NE(noLib.err.find("cannot load the extension /nonexistent/lib.so"), std::string::npos);
}
#endif

// The executable's own libraries form the process's global scope, through
// which every later library (Mesa's driver, LLVM) looks its symbols up: they
// must stay the C and C++ runtimes, with the host in the commands module.
TEST(CliLaunch, TheExecutableLinksNoneOfTheHostsLibraries) {
  TempDir dir;
  fs::path out = dir.path() / "needed";
  std::string cmd = "LD_TRACE_LOADED_OBJECTS=1 " + shellQuote(VZ_CLI) + " > " + shellQuote(out.string());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string needed = readText(out);
  ASSERT_NE(needed.find("libc.so"), std::string::npos) << needed;
  for (const char* heavy : {"libvz", "libavcodec", "libavformat", "libEGL", "libcurl", "libSDL2"})
    EXPECT_EQ(needed.find(heavy), std::string::npos) << heavy << " in\n" << needed;
  // And the commands are there all the same.
  EXPECT_EQ(vuvaziv(dir, {"nonsense"}).status, 2);
  EXPECT_NE(vuvaziv(dir, {"nonsense"}).err.find("unknown command 'nonsense'"), std::string::npos);
}

// End to end against the real extension, with the world set by options.
TEST(CliEndToEnd, TheRealExtensionAnswersTheScripts) {
  ASSERT_TRUE(fs::exists(VZ_EXTENSION_LIB)) << "no " << VZ_EXTENSION_LIB;
  TempDir dir;
  CliRun listing = vuvaziv(dir, {"functions"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_EQ(std::count(listing.out.begin(), listing.out.end(), '\n'), 61);
  EXPECT_EQ(listing.out.rfind("object 0 icInitialise\n", 0), 0u);
  EXPECT_NE(listing.out.find("\nobject 48 getLoadedImage\nstatic 0 getPreferredLocalisations\n"), std::string::npos);
  EXPECT_TRUE(listing.out.ends_with("\nstatic 11 isDemo\n"));

  fs::path bundle = dir.path() / "bundle";
  ASSERT_TRUE(writeFile(bundle / "videos" / "intro.mp4", "mp4"));
  const std::string script =
      "static isDemo\n"
      "static getTVMenuAction\n"
      "object nextFrame\n"
      "object getProfileChapter 2\n"
      "static getPreferredLocalisations\n"
      "static getAssetUrlInDir \"videos\" \"intro\" \"mp4\"\n"
      "static getAssetUrl \"intro\" 5\n"
      "static getAssetUrl \"nothing\" \"mp4\"\n"
      "object icInitialise\n"
      "let buf = bytes:2\n"
      "object getBytesFor \"no such asset\" $buf\n"
      "print $buf\n"
      "tick 0.1\n"
      "events\n";
  CliRun r = vuvaziv(dir,
                  {"script", "SCRIPT", "--bundle", bundle.string(), "--bundle-id", "com.example.game", "--language",
                   "fr-FR", "--defaults", (dir.path() / "prefs.plist").string(), "--window", "1000x540"},
                  script);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "false\n"
                   "0\n"
                   "false\n"
                   "1\n"
                   "\"fr-FR\"\n"
                   "\"file://" + (bundle / "videos" / "intro.mp4").string() + "\"\n"
                   "false\n"
                   "null\n"
                   "true\n"
                   "null\n"
                   "bytes:2#117697cd\n"  // FNV-1a of 00 00: left as it was
                   "events 0\n");
}

// The console answers the game's screens through their own paths: the
// "Saved" alert (its own window) and the share sheet presented while it is
// up, the achievements screen's Done; press menu sets the flag the scripts
// poll, or leaves the game (the lines after it do not run; exit 0).
TEST(CliEndToEnd, TheConsoleAnswersScreensAndPressesTheMenuButton) {
  TempDir dir;
  const std::string script =
      "object icInitialise\n"
      "object takeScreenshot 0.5\n"
      "tick 0.1\n"
      "object downloadScreenshot\n"
      "sleep 0.5\n"
      "object shareScreenshot 100 50\n"
      "presented\n"
      "tap \"Continue\"\n"     // the alert lies on top
      "tick 0\n"
      "dismiss\n"              // then the share sheet: Cancel
      "tick 0\n"
      "object showAchievements\n"
      "presented\n"
      "tap \"Done\"\n"
      "tick 0\n"
      "object showAchievements\n"  // comes up again: the first was answered
      "presented\n"
      "static setTVMenuShouldExit 0\n"
      "press menu\n"
      "static checkTVMenuClicked\n"
      "static checkTVMenuClicked\n"
      "static setTVMenuShouldExit 1\n"
      "press menu\n"
      "print \"not run\"\n";
  CliRun r = vuvaziv(dir, {"script", "SCRIPT", "--pictures", (dir.path() / "pics").string(), "--defaults",
                           (dir.path() / "prefs.plist").string(), "--audio", "null"}, script);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = r.out;
  EXPECT_NE(out.find("presented 2\nalert \"Saved\" \"SavedBody\" \"Continue\"\nshare \"image 1280x720\""), std::string::npos) << out;
  EXPECT_NE(out.find("presented 1\ngamecenter \"achievements\"\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("null\npresented 1\ngamecenter \"achievements\"\nnull\ntrue\nfalse\nnull\n")) << out;

  // Nothing up, no such button: a line that cannot run.
  struct Case {
    const char* script;
    const char* says;
  } cases[] = {{"object icInitialise\ndismiss\n", "line 2: dismiss: no screen is up"},
               {"object icInitialise\nobject showAchievements\ntap \"OK\"\n",
                "line 3: tap: the top screen has no button \"OK\" (its buttons: \"Done\")"}};
  for (const Case& c : cases) {
    CliRun bad = vuvaziv(dir, {"script", "SCRIPT", "--audio", "null"}, c.script);
    EXPECT_EQ(bad.status, 2) << c.script;
    EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
  }
}

// A chapter that cannot be fetched shows its alert again after the first is answered.
TEST(CliEndToEnd, ASecondChapterAlertComesUpOnceTheFirstIsAnswered) {
  TempDir dir;
  const std::string script =
      "object icInitialise\n"
      "object loadAllProfiles\n"
      "sleep 0.5\n"
      "presented\n"
      "tap \"Continue\"\n"
      "sleep 1.5\n"
      "presented\n";
  // Port 9 (discard) on the loopback: nothing listens, the connection is refused.
  CliRun r = vuvaziv(dir, {"script", "SCRIPT", "--gl", "none", "--audio", "null", "--chapters", "http://127.0.0.1:9/",
                           "--cache", (dir.path() / "cache").string()}, script);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string alert = "presented 1\nalert \"Error Downloading Scene\" \"The resources tagged C1";
  const size_t first = r.out.find(alert);
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(r.out.find(alert, first + 1), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("already presenting one"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vz::test
