// vuvaziv and bink-encode as a user meets them: one table of command lines
// (run by /bin/sh in a fresh folder) and what each must give: the exit
// status, the first line of standard output or error, and the files left.
//
// In the command lines: $V is vuvaziv, $E bink-encode, $T the options that
// load the tiny test extension without GL, $P a 5-frame 32x16 Bink file with
// a sound track and key frames 1 and 4 (made by bink-encode), $S a script.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace vz::test {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* line;    // the command line
  int status;
  const char* out;     // the first line of standard output starts so ("" : nothing is asked)
  const char* err;     // the first line of standard error is so, $D replaced ("" : empty)
  const char* files;   // files left in the folder, '!' for one that must not be there ("" : none asked)
};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

class CliCases : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string env = "V=" + quoted(VZ_CLI) + " E=" + quoted(VZ_BINK_ENCODE) + " T='--extension " +
                            std::string(VZ_TEST_EXTENSION) + " --gl none --window 64x36'" + " P=p.bik S=s.vz" +
                            " SDL_AUDIODRIVER=dummy VZ_EXTENSION= VZ_CLOUD=" + quoted((dir.path() / "cloud").string());
    prelude_ = "cd " + quoted(dir.path().string()) + " && export " + env + " && ";
    ASSERT_EQ(sh("$E --size 32x16 --pattern 5 --keyint 3 --track 22050,1,dct p.bik"), 0);
    ASSERT_TRUE(writeFile(dir.path() / "s.vz", "static echo 7\n"));
    ASSERT_TRUE(writeFile(dir.path() / "text.txt", "# not a video\n"));
    fs::create_directories(dir.path() / "folder");
    fs::create_directories(dir.path() / "assets");
    ASSERT_TRUE(writeFile(dir.path() / "assets" / "scene1", "bytes"));
  }

  static std::string quoted(const std::string& s) { return "'" + replaced(s, "'", "'\\''") + "'"; }

  int sh(const std::string& line) {
    const std::string cmd = prelude_ + "{ " + line + " ; } > " + quoted((dir.path() / ".out").string()) + " 2> " +
                            quoted((dir.path() / ".err").string());
    int raw = std::system(cmd.c_str());
    out_ = readText(dir.path() / ".out");
    err_ = readText(dir.path() / ".err");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  void check(const Case& c) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(sh(c.line), c.status) << "stdout:\n" << out_ << "stderr:\n" << err_;
    if (*c.out) {
      EXPECT_TRUE(out_.starts_with(c.out)) << out_;
    }
    EXPECT_EQ(firstLine(err_), replaced(c.err, "$D", dir.path().string())) << err_;
    std::string files = c.files;
    for (size_t at = 0; at < files.size();) {
      size_t end = files.find(' ', at);
      if (end == std::string::npos) end = files.size();
      std::string name = files.substr(at, end - at);
      at = end + 1;
      if (name.empty()) continue;
      const bool absent = name[0] == '!';
      const fs::path path = dir.path() / (absent ? name.substr(1) : name);
      std::error_code ec;
      if (absent) EXPECT_FALSE(fs::exists(path)) << name;
      else EXPECT_TRUE(fs::exists(path) && (fs::is_directory(path) || fs::file_size(path, ec) > 0)) << name;
    }
  }

  TempDir dir;
  std::string prelude_, out_, err_;
};

TEST_F(CliCases, EveryCommandAsAUserMeetsIt) {
  const Case cases[] = {
      // Help and version, for the program and every command: usage on standard output, status 0.
      {"$V --help", 0, "usage: vuvaziv [-v LEVEL] COMMAND", "", ""},
      {"$V -h", 0, "usage: vuvaziv [-v LEVEL] COMMAND", "", ""},
      {"$V help", 0, "usage: vuvaziv [-v LEVEL] COMMAND", "", ""},
      {"$V --version", 0, "vuvaziv version ", "", ""},
      {"$V help play", 0, "usage: vuvaziv play [FILE]", "", ""},
      {"$V help nonsense", 2, "", "vuvaziv: unknown command 'nonsense' (see 'vuvaziv --help')", ""},
      {"$V", 2, "", "usage: vuvaziv [-v LEVEL] COMMAND [ARGS...]", ""},
      {"$V functions --help", 0, "usage: vuvaziv functions", "", ""},
      {"$V script -h", 0, "usage: vuvaziv script FILE|-", "", ""},
      {"$V probe --help", 0, "usage: vuvaziv probe [-of default|json|flat] FILE", "", ""},
      {"$V decode --help", 0, "usage: vuvaziv decode FILE|-", "", ""},
      {"$V pack --help", 0, "usage: vuvaziv pack DIR --tag TAG", "", ""},
      {"$V play --help", 0, "usage: vuvaziv play [FILE]", "", ""},
      {"$V probe --version", 0, "vuvaziv version ", "", ""},
      {"$E --help", 0, "usage: bink-encode [options] INPUT.yuv|- OUTPUT.bik|-", "", ""},
      {"$E --version", 0, "bink-encode version ", "", ""},
      {"$E --man", 0, ".TH BINK\\-ENCODE 1", "", ""},
      {"$V help --man", 0, ".TH VUVAZIV 1", "", ""},
      // The manual pages are clean roff (groff warns of nothing), every command's section in vuvaziv(1).
      {"$V help --man > m.1 && groff -man -Tutf8 -ww -z m.1 && "
       "grep -c -E '^\\.SH \"VUVAZIV (FUNCTIONS|SCRIPT|PROBE|DECODE|PACK|PLAY)\"$' m.1",
       0, "6", "", "m.1"},
      {"$E --man | groff -man -Tutf8 -ww -z", 0, "", "", ""},
      // A bad option or value: one line naming it, with the hint; status 2.
      {"$V nonsense", 2, "", "vuvaziv: unknown command 'nonsense' (see 'vuvaziv --help')", ""},
      {"$V functions --bogus", 2, "", "vuvaziv functions: unknown option '--bogus' (see 'vuvaziv functions --help')", ""},
      {"$V script $S $T --window 0x0", 2, "",
       "vuvaziv script: --window needs WxH (e.g. 1280x720, each side 1 to 16384), not '0x0' (see 'vuvaziv script --help')",
       ""},
      {"$V script $S $T --player=asleep", 2, "",
       "vuvaziv script: --player takes signed-in, signed-out or failing, not 'asleep' (see 'vuvaziv script --help')", ""},
      {"$V script $S --audio", 2, "", "vuvaziv script: --audio needs a value (see 'vuvaziv script --help')", ""},
      {"$V script", 2, "", "vuvaziv script: no script (give FILE, or - for standard input) (see 'vuvaziv script --help')", ""},
      {"$V probe -of xml $P", 2, "",
       "vuvaziv probe: --of takes default, json, flat, not 'xml' (see 'vuvaziv probe --help')", ""},
      {"$V probe -x $P", 2, "", "vuvaziv probe: unknown option '-x' (see 'vuvaziv probe --help')", ""},
      {"$V decode $P --null=yes", 2, "", "vuvaziv decode: --null takes no value (see 'vuvaziv decode --help')", ""},
      {"$V decode $P --out", 2, "", "vuvaziv decode: --out needs a value (see 'vuvaziv decode --help')", ""},
      {"$V decode $P --frames=-3 --null", 2, "",
       "vuvaziv decode: --frames wants a whole number from 0 to 1073741824, not '-3' (see 'vuvaziv decode --help')", ""},
      {"$V decode $P --seek 6 --null", 2, "",
       "vuvaziv decode: --seek 6 is past the last frame (5) (see 'vuvaziv decode --help')", ""},
      {"$V decode $P", 2, "", "vuvaziv decode: --out FILE or --null is needed (see 'vuvaziv decode --help')", ""},
      {"$V pack assets --tag X9 --out server", 2, "",
       "vuvaziv pack: --tag takes C1 to C18, not 'X9' (see 'vuvaziv pack --help')", "!server"},
      {"$V pack assets --tag C19 --out server", 2, "",
       "vuvaziv pack: --tag takes C1 to C18, not 'C19' (see 'vuvaziv pack --help')", "!server"},
      {"$V play --frames 0", 2, "",
       "vuvaziv play: --frames wants a whole number from 1 to 100000000, not '0' (see 'vuvaziv play --help')", ""},
      {"$V play --frames 2 --call '3: object draw'", 2, "",
       "vuvaziv play: --call at frame 3 is after the last of --frames 2 (see 'vuvaziv play --help')", ""},
      {"$V play --gl none", 2, "", "vuvaziv play: unknown option '--gl' (see 'vuvaziv play --help')", ""},
      {"$V -v loud --help", 2, "",
       "vuvaziv: --loglevel takes quiet, error, warning, info or debug, not 'loud' (see 'vuvaziv --help')", ""},
      {"$E --revision j --demo 2 x.bik", 2, "",
       "bink-encode: --revision takes f, g, h, i, not 'j' (see 'bink-encode --help')", "!x.bik"},
      {"$E --pattern 3 x.bik", 2, "", "bink-encode: --size is needed with --pattern (see 'bink-encode --help')", "!x.bik"},
      // "-" is standard input or output.
      {"$V probe - < $P", 0, "file: -", "", ""},
      {"$V probe --of=flat -- $P", 0, "file=\"p.bik\"", "", ""},
      {"$V probe $P -v quiet", 0, "file: p.bik", "", ""},
      {"$V decode - --out - < $P > out.yuv", 0, "", "", "out.yuv"},
      {"echo 'static echo 7' | $V script - $T", 0, "7", "", ""},
      {"$E --size 32x16 --pattern 2 - > piped.bik && $V probe piped.bik", 0, "file: piped.bik", "", "piped.bik"},
      {"$V decode $P --out - | $E --size 32x16 - again.bik", 0, "", "", "again.bik"},
      // Missing and wrong inputs name the file and the cause; status 1.
      {"$V probe none.bik", 1, "", "vuvaziv probe: none.bik: No such file or directory", ""},
      {"$V probe folder", 1, "", "vuvaziv probe: folder: Is a directory", ""},
      {"$V probe text.txt", 1, "", "vuvaziv probe: text.txt: not a Bink file (magic '# no')", ""},
      {"$V probe - < /dev/null", 1, "", "vuvaziv probe: -: not a Bink file (empty)", ""},
      {"$V decode text.txt --null", 1, "", "vuvaziv decode: text.txt: not a Bink file (magic '# no')", ""},
      {"$V decode $P --out folder", 1, "", "vuvaziv decode: folder: Is a directory", ""},
      {"$V decode $P --out nowhere/o.yuv", 1, "", "vuvaziv decode: nowhere/o.yuv: No such file or directory", ""},
      {"$V script folder $T", 1, "", "vuvaziv script: folder: Is a directory", ""},
      {"$V script none.vz $T", 1, "", "vuvaziv script: none.vz: No such file or directory", ""},
      {"$V play folder", 1, "", "vuvaziv play: folder: Is a directory", ""},
      {"$V play text.txt", 1, "", "vuvaziv play: text.txt: not a Bink file (magic '# no')", ""},
      {"$V pack none --tag C1 --out server", 1, "", "vuvaziv pack: none: No such file or directory", "!server"},
      // The output's own reason, never the staging folder beside the pack.
      {"$V pack assets --tag C1 --out text.txt", 1, "", "vuvaziv pack: cannot write in text.txt: Not a directory", ""},
      {"$V pack assets --tag C1 --out /proc/forbidden", 1, "",
       "vuvaziv pack: cannot write in /proc/forbidden: No such file or directory", ""},
      {"$E --size 32x16 none.yuv x.bik", 1, "", "bink-encode: none.yuv: No such file or directory", "!x.bik"},
      {"$E --demo 2 nowhere/x.bik", 1, "", "bink-encode: nowhere/x.bik: No such file or directory", ""},
      {"$V script $S $T --cloud /proc/forbidden", 1, "",
       "vuvaziv script: --cloud /proc/forbidden: No such file or directory", ""},
      {"$V play $P --cloud text.txt/cloud", 1, "", "vuvaziv play: --cloud text.txt/cloud: Not a directory", ""},
      {"$V functions --extension none.so", 1, "",
       "vuvaziv functions: cannot load the extension none.so: none.so: cannot open shared object file: No such file or "
       "directory",
       ""},
      // Done: the outputs are there, and a terminal-less run shows no progress.
      {"$V decode $P --out o.yuv --audio o.wav", 0, "", "", "o.yuv o.wav"},
      {"$V pack assets --tag C3 --out server", 0, "packed C3: 1 files", "", "server/C3/scene1 server/C3/manifest.plist"},
      {"$V script $S $T", 0, "7", "", ""},
      {"$V -v quiet script $S $T", 0, "7", "", ""},
  };
  for (const Case& c : cases) check(c);
}

// The JSON of probe, read by jq: duration, streams and key frames.
TEST_F(CliCases, ProbeJsonIsReadByJq) {
  if (sh("jq --version") != 0) GTEST_SKIP() << "no jq";
  ASSERT_EQ(sh("$V probe -of json $P | jq -c '[.frames, .duration, .key_frame_list, [.streams[].type], "
               ".streams[1].rate, .streams[1].coding]'"),
            0)
      << err_;
  EXPECT_EQ(out_, "[5,0.2,[1,4],[\"video\",\"audio\"],22050,\"dct\"]\n");
  ASSERT_EQ(sh("$V probe -of flat $P | grep -E '^(duration|track.0.rate)='"), 0) << err_;
  EXPECT_EQ(out_, "duration=0.200000\ntrack.0.rate=22050\n");
}

// Long work shows one redrawn progress line on a terminal (util-linux's
// `script` gives the command one), and none in a pipe or with -v error.
TEST_F(CliCases, ProgressOnATerminalOnly) {
  if (sh("script --version") != 0) GTEST_SKIP() << "no script(1)";
  ASSERT_EQ(sh("$E --size 32x16 --pattern 150 long.bik && mkdir big && head -c 17000000 /dev/zero > big/scene1"), 0)
      << err_;
  struct Run {
    std::string line;
    const char* whole;  // the last figure of the line
    bool shown;
  } runs[] = {
      {"script -qec \"$V decode long.bik --null\" /dev/null", "150/150 frames (100%)", true},
      {"script -qec \"$V -v error decode long.bik --null\" /dev/null", "150/150 frames (100%)", false},
      {"script -qec \"$V decode $P --null\" /dev/null", "5/5 frames", false},  // not long work
      {"$V decode long.bik --null 2>&1", "150/150 frames (100%)", false},
      {"script -qec \"$E --size 32x16 --pattern 150 again.bik\" /dev/null", "150/150 frames (100%)", true},
      {"$E --size 32x16 --pattern 150 again.bik 2>&1", "150/150 frames (100%)", false},
      {"script -qec \"$V pack big --tag C2 --out srv\" /dev/null", "17000000/17000000 bytes (100%)", true},
      {"$V pack big --tag C2 --out srv2 2>&1", "17000000/17000000 bytes (100%)", false},
  };
  for (const Run& r : runs) {
    ASSERT_EQ(sh(r.line), 0) << r.line << "\n" << err_;
    EXPECT_EQ(out_.find(r.whole) != std::string::npos, r.shown) << r.line << "\n" << out_;
    EXPECT_EQ(out_.find('\r') != std::string::npos, r.shown) << r.line;
  }
}

// FFmpeg's messages go through our logger at their level: a damaged file's
// "[binkvideo] ..." is not shown by default (our own line says what failed),
// only from -v info on, and never with -v quiet.
TEST_F(CliCases, LogLevelsRouteFfmpegsMessagesThroughOurLogger) {
  const fs::path fixture = fs::path(VZ_FIXTURES_DIR) / "bink" / "v1d.bik";
  if (!fs::exists(fixture)) GTEST_SKIP() << "no fixture " << fixture;
  std::vector<uint8_t> bytes = readBytes(fixture);
  for (size_t at = 5000; at + 100 < bytes.size(); at += 997) bytes[at] ^= 0x5a;
  ASSERT_TRUE(writeFile(dir.path() / "damaged.bik", bytes.data(), bytes.size()));
  struct Level {
    const char* options;
    bool ffmpeg, ours;
  } levels[] = {{"", false, false},
                {"-v error", false, false},
                {"-v quiet", false, false},
                {"-v info", true, true},
                {"-loglevel debug", true, true},
                {"--loglevel=32", true, true}};
  for (const Level& l : levels) {
    SCOPED_TRACE(l.options);
    ASSERT_EQ(sh(std::string("$V ") + l.options + " decode damaged.bik --null"), 0) << err_;
    EXPECT_EQ(err_.find("[ffmpeg:binkvideo] ") != std::string::npos, l.ffmpeg) << err_;
    EXPECT_EQ(err_.find("[Bink Cpp] frame ") != std::string::npos, l.ours) << err_;
  }
}

}  // namespace
}  // namespace vz::test
