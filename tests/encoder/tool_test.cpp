// The bink-encode program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/encoder/ffmpeg_reference.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

using namespace binkenc;
namespace fs = std::filesystem;

namespace vz::test {
namespace {

// Lays the planes end to end as Y, Cb, Cr, A, one frame after another with no padding between
// them. An empty plane adds nothing.
std::vector<uint8_t> raw(const std::vector<Frame>& frames) {
  std::vector<uint8_t> out;
  for (const auto& f : frames)
    for (const Plane* p : {&f.y, &f.cb, &f.cr, &f.a}) out.insert(out.end(), p->pixels.begin(), p->pixels.end());
  return out;
}

class BinkEncode : public ::testing::Test {
 protected:
  static std::string quoted(const std::string& s) {
    std::string q(1, '\'');
    q += s;
    q += '\'';
    return q;
  }
  // Goes through the shell, so args must already be quoted where a path needs it. Error output
  // replaces the file "err" on each run. The result is the exit status, or -1 when the process did
  // not exit normally.
  int run(const std::string& args) {
    std::string cmd = quoted(BINK_ENCODE_PATH);
    cmd += ' ';
    cmd += args;
    cmd += " 2>";
    cmd += path("err");
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string path(const char* name) const { return quoted((dir_ / name).string()); }
  TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it.
  const fs::path dir_ = tmp_.path();
};

TEST_F(BinkEncode, RawFramesGiveTheLibrarysFileAndExpectedPlanes) {
  const auto frames = testPattern(33, 17, 5, true);
  vz::test::writeFile(dir_ / "in.yuv", raw(frames));
  ASSERT_EQ(run("--size 33x17 --rate 15/2 --revision h --keyint 2 --alpha --track 22050,2,rdft,tone=700,id=3 "
                "--expect " + path("exp.yuv") + " " + path("in.yuv") + " " + path("out.bik")),
            0);
  // These options mirror the command line above flag by flag, so a change to one side needs the
  // same change to the other. Alpha has no option here, as the frames themselves carry it.
  Options o;
  o.revision = 'h';
  o.width = 33;
  o.height = 17;
  o.fpsNum = 15;
  o.fpsDen = 2;
  o.keyInterval = 2;
  SoundTrack t;
  t.sampleRate = 22050;
  t.channels = 2;
  t.coding = AudioCoding::Rdft;
  t.toneHz = 700;
  t.trackId = 3;
  o.tracks = {t};
  const Result r = encode(o, frames);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(readBytes(dir_ / "out.bik"), r.bytes);
  EXPECT_EQ(readBytes(dir_ / "exp.yuv"), raw(r.decoded));
}

TEST_F(BinkEncode, PatternAndDemoNeedNoInput) {
  ASSERT_EQ(run("--size 24x16 --pattern 3 --grey --expect " + path("exp.yuv") + " " + path("p.bik")), 0);
  const auto p = readBytes(dir_ / "p.bik");
  EXPECT_EQ(le32(p, 36), vz::bink::kVideoGrey);
  const auto exp = readBytes(dir_ / "exp.yuv");
  // One frame is 384 luma bytes plus two 12x8 chroma planes of 96, so 576 bytes, and three frames
  // make 1728.
  ASSERT_EQ(exp.size(), 3u * (24 * 16 + 2 * 12 * 8));
  EXPECT_EQ(exp[24 * 16], 128) << "grey files expect neutral chroma";
  const auto v = decodeVideo(p);
  ASSERT_EQ(v.frames.size(), 3u);
  // The third picture starts at byte 2 * 576 = 1152 of the expected planes.
  EXPECT_TRUE(std::equal(v.frames[2].y.pixels.begin(), v.frames[2].y.pixels.end(),
                         exp.begin() + 2 * (24 * 16 + 2 * 12 * 8)));

  ASSERT_EQ(run("--demo 5 --size 64x36 " + path("d.bik")), 0);
  const auto d = readBytes(dir_ / "d.bik");
  EXPECT_EQ(le32(d, 8), 5u);
  EXPECT_EQ(le32(d, 20), 64u);
}

TEST_F(BinkEncode, BadUseExitsNonZeroWithAMessage) {
  // An 8x8 frame takes 64 + 2 * 16 = 96 bytes, so 100 bytes leave 4 over.
  vz::test::writeFile(dir_ / "short.yuv", std::vector<uint8_t>(100));
  struct {
    const char* args;
    int status;
  } cases[] = {
      {"--size 8x8", 2},
      {"--bogus x y", 2},
      {"--track 44100,2 --pattern 2 o.bik", 2},
      {"--pattern 2 o.bik", 2},                          // --size is needed
      {"--size 8x8 --revision b --pattern 1 o.bik", 2},  // a value refused when parsed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.args), c.status) << c.args;
    EXPECT_FALSE(readBytes(dir_ / "err").empty()) << c.args;
  }
  // The arguments are well formed here and the input's length is at fault, hence status 1 and not
  // 2.
  EXPECT_EQ(run("--size 8x8 " + path("short.yuv") + " " + path("o.bik")), 1) << "not a whole frame";
  const auto err = readBytes(dir_ / "err");
  EXPECT_NE(std::string(err.begin(), err.end()).find("whole number"), std::string::npos);
}

}  // namespace
}  // namespace vz::test
