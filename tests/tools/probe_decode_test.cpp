// `vuvaziv probe` and `vuvaziv decode` as a developer runs them, against the
// ffmpeg command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

#ifdef VZ_HAVE_BINKENC
#include "tools/binkenc/binkenc.h"
#endif

namespace vz::test {
namespace {

// Hands the line to the shell, so quotes and redirections in it work. Returns the exit status, or
// -1 when system() itself fails or the shell is ended by a signal; no test here expects -1.
int run(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::string& path) {
  auto b = readBytes(path);
  return std::string(b.begin(), b.end());
}

// A missing program makes the shell exit with 127, so no separate search of the path is needed.
bool haveFfmpeg() { return run("ffmpeg -version > /dev/null 2>&1") == 0; }

// `format` is pasted unquoted after the input, so it can hold several output options and even a
// redirection, as the cut-short test needs. -y lets a loop overwrite one output file. The status
// is checked with EXPECT because the ASSERT macros need a function returning void.
std::vector<uint8_t> ffmpegRaw(const std::string& in, const std::string& out, const std::string& format) {
  EXPECT_EQ(0, run("ffmpeg -v error -y -i '" + in + "' " + format + " '" + out + "'"));
  return readBytes(out);
}

class ToolsTest : public ::testing::Test {
 protected:
  TempDir dir_;
  const std::string tool_ = VUVAZIV_PATH;
};

TEST_F(ToolsTest, ProbePrintsFieldsAndDerivedValues) {
  REQUIRE_FIXTURE(path, "v1d.bik");
  const std::string out = dir_.file("probe.txt");
  ASSERT_EQ(0, run(tool_ + " probe '" + path + "' > '" + out + "'"));
  const std::string text = slurp(out);
  for (const char* line : {"magic: BIKi\n", "frames: 96\n", "width: 128\n", "height: 72\n", "frame_rate: 15/1\n",
                           "tracks: 1\n", "track.0.rate: 44100\n", "track.0.channels: 2\n", "track.0.coding: rdft\n",
                           "track.0.id: 0\n", "key_frames: 1\n", "output_width: 128\n", "output_height: 72\n",
                           "whole_frames_per_second: 15\n", "read_ahead_bytes: 266240\n"}) {
    EXPECT_NE(std::string::npos, text.find(line)) << line << "in:\n" << text;
  }
}

TEST_F(ToolsTest, ProbeNamesTheFailedCheck) {
  REQUIRE_FIXTURE(path, "v1d.bik");
  auto bytes = readBytes(path);
  bytes[8] = bytes[9] = bytes[10] = bytes[11] = 0;  // frame count 0
  writeFile(dir_.file("empty.bik"), bytes);
  const std::string err = dir_.file("err.txt");
  EXPECT_EQ(1, run(tool_ + " probe '" + dir_.file("empty.bik") + "' > /dev/null 2> '" + err + "'"));
  EXPECT_NE(std::string::npos, slurp(err).find("frame count is 0"));
}

TEST_F(ToolsTest, DecodeIsByteIdenticalToFfmpeg) {
  REQUIRE_FIXTURE(any, "v1d.bik");
  if (!haveFfmpeg()) GTEST_SKIP() << "no ffmpeg command";
  for (const char* name : {"scooter1.bik", "mc2_24d.bik", "v1d.bik", "credits.bik", "tvrncove.bik"}) {
    const std::string path = fixture(name);
    const auto ref = ffmpegRaw(path, dir_.file("ref.yuv"), "-f rawvideo -pix_fmt yuv420p");
    ASSERT_EQ(0, run(tool_ + " decode '" + path + "' --out '" + dir_.file("out.yuv") + "'")) << name;
    EXPECT_TRUE(ref == readBytes(dir_.file("out.yuv"))) << name;
  }
}

TEST_F(ToolsTest, DecodeAfterSeekAndSoundMatchFfmpeg) {
  REQUIRE_FIXTURE(path, "v1d.bik");
  if (!haveFfmpeg()) GTEST_SKIP() << "no ffmpeg command";
  // yuv420p holds a full-size luma plane and two chroma planes a quarter of that size: 9216 + 2 *
  // 2304 = 13824 bytes.
  const size_t frame = 128 * 72 * 3 / 2;
  const auto ref = ffmpegRaw(path, dir_.file("ref.yuv"), "-f rawvideo -pix_fmt yuv420p");
  ASSERT_EQ(0, run(tool_ + " decode '" + path + "' --seek 17 --frames 5 --out '" + dir_.file("s.yuv") + "'"));
  // --seek counts frames from 1, so frame 17 starts after 16 frames, at byte 221184, and the five
  // frames end after frame 21, at byte 290304.
  EXPECT_TRUE(std::vector<uint8_t>(ref.begin() + 16 * frame, ref.begin() + 21 * frame) == readBytes(dir_.file("s.yuv")));

  const auto pcm = ffmpegRaw(path, dir_.file("ref.raw"), "-f s16le -acodec pcm_s16le");
  ASSERT_EQ(0, run(tool_ + " decode '" + path + "' --null --audio '" + dir_.file("out.wav") + "'"));
  const auto wav = readBytes(dir_.file("out.wav"));
  // Must stop the test here: the reads below and the iterator at 44 need a full header.
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ("RIFF", std::string(wav.begin(), wav.begin() + 4));
  EXPECT_EQ(2, wav[22]);                            // channels
  // Low byte first: 44100 is 0xAC44, so byte 24 is 0x44 and byte 25 is 0xAC. The shift binds
  // tighter than the |.
  EXPECT_EQ(44100, wav[24] | wav[25] << 8);         // rate
  EXPECT_TRUE(pcm == std::vector<uint8_t>(wav.begin() + 44, wav.end()));
}

#ifdef VZ_HAVE_BINKENC
TEST_F(ToolsTest, SeekOnAFileWithKeyFramesMatchesFfmpeg) {
  if (!haveFfmpeg()) GTEST_SKIP() << "no ffmpeg command";
  binkenc::Options o;
  o.width = 33;
  o.height = 17;
  o.keyInterval = 4;
  const auto r = binkenc::encode(o, binkenc::testPattern(33, 17, 16, false));
  ASSERT_TRUE(r.ok) << r.error;
  const std::string file = dir_.file("keys.bik");
  writeFile(file, r.bytes);
  // Odd sides round the chroma planes up to 17x9, so a frame is 561 + 306 = 867 bytes; the 3/2
  // factor that serves even sizes would be wrong here.
  const size_t frame = 33 * 17 + 2 * 17 * 9;
  const auto ref = ffmpegRaw(file, dir_.file("ref.yuv"), "-f rawvideo -pix_fmt yuv420p");
  ASSERT_EQ(16 * frame, ref.size());
  for (int seek : {2, 7, 11}) {
    // Without --frames the decode runs to the last frame: seek 11 skips 8670 bytes of the
    // reference and compares the remaining six frames.
    ASSERT_EQ(0, run(tool_ + " decode '" + file + "' --seek " + std::to_string(seek) + " --out '" + dir_.file("s.yuv") + "'"));
    EXPECT_TRUE(std::vector<uint8_t>(ref.begin() + (seek - 1) * frame, ref.end()) == readBytes(dir_.file("s.yuv")))
        << "seek " << seek;
  }
}
#endif

TEST_F(ToolsTest, DecodeRefusesBadArgumentsAndFiles) {
  EXPECT_EQ(2, run(tool_ + " decode 2> /dev/null"));
  // Status 2 stands for a bad command line and 1 for a refused file, so 2 here shows that the
  // negative count was rejected as an argument.
  EXPECT_EQ(2, run(tool_ + " decode x.bik --frames -3 --null 2> /dev/null"));
}

TEST_F(ToolsTest, ProbeAndDecodeOfAFileCutShort) {
  REQUIRE_FIXTURE(path, "v1d.bik");
  if (!haveFfmpeg()) GTEST_SKIP() << "no ffmpeg command";
  auto bytes = readBytes(path);
  bytes.resize(386000);
  const std::string cut = dir_.file("cut.bik");
  writeFile(cut, bytes);
  const std::string out = dir_.file("probe.txt"), err = dir_.file("err.txt");
  ASSERT_EQ(0, run(tool_ + " probe '" + cut + "' > '" + out + "'"));
  // The header still claims 96 frames, but 386000 bytes hold only 93 whole ones. Probe reports
  // both and exits with 0, while decode below writes the 93 and exits with 1.
  EXPECT_NE(std::string::npos, slurp(out).find("frames: 96\nwhole_frames: 93\n")) << slurp(out);
  // The whole frames as FFmpeg decodes them, then the read error.
  const auto ref = ffmpegRaw(cut, dir_.file("ref.yuv"), "-f rawvideo -pix_fmt yuv420p 2> /dev/null");
  ASSERT_EQ(93u * (128 * 72 * 3 / 2), ref.size());
  EXPECT_EQ(1, run(tool_ + " decode '" + cut + "' --out '" + dir_.file("out.yuv") + "' 2> '" + err + "'"));
  EXPECT_TRUE(ref == readBytes(dir_.file("out.yuv")));
  // Frames count from 1, so the first one that is not whole is 94. Equality on the whole text also
  // rules out further messages.
  EXPECT_EQ("vuvaziv decode: " + cut + ": read error at frame 94\n", slurp(err));
}

// Probe and decode refuse the same files and say why on standard error.
TEST_F(ToolsTest, ProbeAndDecodeNameTheReasonForARefusal) {
  REQUIRE_FIXTURE(path, "v1d.bik");
  const auto image = readBytes(path);
  auto huge = image;
  // Width sits at byte 20 and height at 24, low byte first: ff 7f is 0x7fff.
  for (size_t at : {size_t(20), size_t(24)}) huge[at] = 0xff, huge[at + 1] = 0x7f;  // 32767 x 32767
  writeFile(dir_.file("huge.bik"), huge);
  auto empty = image;
  empty[8] = empty[9] = empty[10] = empty[11] = 0;
  writeFile(dir_.file("empty.bik"), empty);
  struct Case {
    std::string file, reason;
  } cases[] = {
      {dir_.file("huge.bik"), "picture size 32767x32767 is invalid for the decoder"},
      {dir_.file("empty.bik"), "frame count is 0"},
      {dir_.file("missing.bik"), "No such file or directory"},
      {dir_.path().string(), "Is a directory"},
  };
  const std::string err = dir_.file("err.txt");
  for (const Case& c : cases) {
    EXPECT_EQ(1, run(tool_ + " decode '" + c.file + "' --null 2> '" + err + "'")) << c.file;
    // Position 0 pins the command, file name and reason to the start of the output and leaves what
    // follows free. Each run's 2> truncates err.txt, so an earlier message cannot satisfy the
    // check.
    EXPECT_EQ(0u, slurp(err).find("vuvaziv decode: " + c.file + ": " + c.reason)) << slurp(err);
    EXPECT_EQ(1, run(tool_ + " probe '" + c.file + "' > /dev/null 2> '" + err + "'")) << c.file;
    EXPECT_EQ(0u, slurp(err).find("vuvaziv probe: " + c.file + ": " + c.reason)) << slurp(err);
  }
}

}  // namespace
}  // namespace vz::test
