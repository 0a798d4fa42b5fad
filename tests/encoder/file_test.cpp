// The container: header, track tables, index, and what FFmpeg's demuxer reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/log.h"
#include "tests/encoder/ffmpeg_reference.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

using namespace binkenc;
namespace fs = std::filesystem;

namespace vz::test {
namespace {


// Settings shared by several tests. The tracks differ in rate, channels, coding and ID, so tables
// written in the wrong order show up. Room for 20 index entries is more than the ten frames used,
// which leaves slots to check.
Options twoTracks() {
  Options o;
  o.revision = 'i';
  o.width = 40;
  o.height = 24;
  o.fpsNum = 30000;
  o.fpsDen = 1001;
  o.keyInterval = 4;
  o.indexCapacity = 20;
  SoundTrack a;
  a.sampleRate = 22050;
  a.trackId = 7;
  a.toneHz = 500;
  SoundTrack b;
  b.sampleRate = 44100;
  b.channels = 2;
  b.coding = AudioCoding::Rdft;
  b.trackId = 0;
  o.tracks = {a, b};
  return o;
}

TEST(Container, HeaderTablesAndIndexDescribeTheFrames) {
  const Options o = twoTracks();
  const Result r = encode(o, testPattern(40, 24, 10, true));
  ASSERT_TRUE(r.ok) << r.error;
  const auto& b = r.bytes;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "BIKi");
  // The size field leaves out the tag and itself, 8 bytes together.
  EXPECT_EQ(le32(b, 4), b.size() - 8);
  EXPECT_EQ(le32(b, 8), 10u);
  EXPECT_EQ(le32(b, 16), 20u);
  EXPECT_EQ(le32(b, 36), vz::bink::kVideoAlpha);
  EXPECT_EQ(le32(b, 40), 2u);
  // Two tracks put the sizes at 44 and 48, the formats at 52 and 56, and the IDs at 60 and 64.
  EXPECT_EQ(le32(b, 52), 22050u | vz::bink::kTrackDct);
  EXPECT_EQ(le32(b, 56), 44100u | vz::bink::kTrackStereo);
  EXPECT_EQ(le32(b, 60), 7u);
  EXPECT_EQ(le32(b, 64), 0u);

  const size_t index = 44 + 12 * 2;
  // The index holds one entry more than its capacity, for the end of the last frame: 68 + 4 * 21 =
  // 152 is where frame 1 starts.
  EXPECT_EQ(le32(b, index) & ~1u, index + 4 * 21) << "frame data right after the index";
  // Collected while walking the frames, then compared with the maxima that the header and the
  // first track table declare.
  uint32_t largest = 0, largestSound[2] = {0, 0};
  for (uint32_t n = 0; n < 10; ++n) {
    const uint32_t at = le32(b, index + 4 * n), next = le32(b, index + 4 * (n + 1));
    // With a key interval of 4, frames 1, 5 and 9 carry the bit.
    EXPECT_EQ(at & 1, n % 4 == 0 ? 1u : 0u) << "key bit of frame " << n + 1;
    ASSERT_GT(next & ~1u, at & ~1u);
    largest = std::max(largest, (next & ~1u) - (at & ~1u));
    // The sound packets, each with a decoded-size word, then the video packet
    // whose alpha and luma length words point inside the frame.
    size_t p = at & ~1u;
    for (uint32_t t = 0; t < 2; ++t) {
      const uint32_t len = le32(b, p);
      // A packet is either empty or has its size word and at least four bytes of data.
      EXPECT_TRUE(len == 0 || len >= 8);
      if (len) largestSound[t] = std::max(largestSound[t], le32(b, p + 4));
      p += 4 + len;
    }
    const uint32_t alphaLen = le32(b, p);
    // The alpha length includes its own word, so adding it to p lands on the luma length.
    const uint32_t lumaLen = le32(b, p + alphaLen);
    EXPECT_LT(p + alphaLen + lumaLen, next & ~1u);
  }
  EXPECT_EQ(le32(b, 12), largest);
  EXPECT_EQ(le32(b, 44), largestSound[0]);
  EXPECT_EQ(le32(b, 48), largestSound[1]);
  EXPECT_EQ(le32(b, index + 4 * 10), b.size()) << "entry[frame count] ends the last frame";
  for (uint32_t k = 11; k <= 20; ++k) EXPECT_EQ(le32(b, index + 4 * k), b.size()) << "unused slot " << k;
  for (size_t n = 0; n < r.stats.size(); ++n) EXPECT_EQ(r.stats[n].key, n % 4 == 0) << n;
}

TEST(Container, FirstFrameMayLeaveItsKeyBitClear) {
  Options o;
  o.width = 16;
  o.height = 16;
  // An explicit list sets the key bits, even for a first frame that has no earlier picture to
  // refer to.
  o.keyFrames = {false, false, true};
  const Result r = encode(o, testPattern(16, 16, 3, false));
  ASSERT_TRUE(r.ok) << r.error;
  // Without tracks the index starts at 44, so the third frame's entry is at 44 + 4 * 2 = 52.
  EXPECT_EQ(le32(r.bytes, 44) & 1, 0u);
  EXPECT_EQ(le32(r.bytes, 52) & 1, 1u);
  const auto v = decodeVideo(r.bytes);
  EXPECT_EQ(v.errors, 0);
  ASSERT_EQ(v.frames.size(), 3u);
  EXPECT_EQ(v.frames[0].y.pixels, r.decoded[0].y.pixels);
  EXPECT_EQ(v.frames[2].y.pixels, r.decoded[2].y.pixels);
}

TEST(Container, VideoFlagsPassThroughButAlphaFollowsTheFrames) {
  Options o;
  o.width = 16;
  o.height = 8;
  // The alpha flag is asked for on purpose although the frames have no A plane. The encoder must
  // drop it and keep the rest, or a decoder would look for alpha data that is not there.
  o.videoFlags = vz::bink::scalingModeBits(4) | vz::bink::kVideoFullRange | vz::bink::kVideoCarriedBits | vz::bink::kVideoAlpha;
  const Result r = encode(o, testPattern(16, 8, 2, false));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(le32(r.bytes, 36), vz::bink::scalingModeBits(4) | vz::bink::kVideoFullRange | vz::bink::kVideoCarriedBits) << "no A plane, so no bit 20";
  const auto v = decodeVideo(r.bytes);
  EXPECT_EQ(v.errors, 0);
  ASSERT_EQ(v.frames.size(), 2u);
  EXPECT_EQ(v.frames[1].y.pixels, r.decoded[1].y.pixels);
}

// libavformat's own "bink" demuxer reads the file as FFmpeg's tools do.
TEST(Container, FFmpegDemuxerReadsEveryStream) {
  TempDir dir;
  const Options o = twoTracks();
  const Result r = encode(o, testPattern(40, 24, 10, true));
  ASSERT_TRUE(r.ok) << r.error;
  const std::string path = (dir / "clip.bik").string();
  ASSERT_TRUE(binkenc::writeFile(path, r.bytes));
  const auto d = demux(path);
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.video.errors, 0);
  ASSERT_EQ(d.video.frames.size(), 10u);
  for (size_t n = 0; n < 10; ++n) {
    EXPECT_EQ(d.video.frames[n].y.pixels, r.decoded[n].y.pixels) << n;
    EXPECT_EQ(d.video.frames[n].cr.pixels, r.decoded[n].cr.pixels) << n;
    EXPECT_EQ(d.video.frames[n].a.pixels, r.decoded[n].a.pixels) << n;
  }
  ASSERT_EQ(d.audio.size(), 2u);
  for (size_t t = 0; t < 2; ++t) {
    EXPECT_EQ(d.audio[t].errors, 0);
    // Both routes should give the same decoder the same packets, so the floats must be identical.
    // A difference would point to how decodeAudio splits the file.
    EXPECT_EQ(d.audio[t].samples, decodeAudio(r.bytes, uint32_t(t)).samples) << "track " << t;
    EXPECT_EQ(d.audio[t].samples.size(),
              size_t(r.audio[t].blocks) * r.audio[t].samplesPerBlock * o.tracks[t].channels);
  }
}

TEST(Container, OptionsAndFramesAreChecked) {
  const Options good = twoTracks();
  const auto frames = testPattern(40, 24, 3, false);
  // One input that encode must refuse, with a name for the failure message.
  struct Bad {
    const char* what;
    Options o;
    std::vector<Frame> frames;
  };
  std::vector<Bad> bad;
  // Each case copies the valid options and changes one thing, so a refusal can be put down to that
  // change.
  auto add = [&](const char* what, auto change, std::vector<Frame> f) {
    Options o = good;
    change(o);
    bad.push_back({what, o, f});
  };
  add("revision b", [](Options& o) { o.revision = 'b'; }, frames);
  add("width 0", [](Options& o) { o.width = 0; }, frames);
  add("width 32768", [](Options& o) { o.width = 32768; }, frames);
  add("rate 0", [](Options& o) { o.fpsDen = 0; }, frames);
  add("no frames", [](Options&) {}, {});
  // One key entry for three frames: a list must match the frame count.
  add("key list", [](Options& o) { o.keyFrames = {true}; }, frames);
  // Two index slots cannot hold three frames.
  add("capacity", [](Options& o) { o.indexCapacity = 2; }, frames);
  add("three channels", [](Options& o) { o.tracks[0].channels = 3; }, frames);
  add("rate 100", [](Options& o) { o.tracks[0].sampleRate = 100; }, frames);
  // The options say 41 wide while the frames stay 40.
  add("size", [](Options& o) { o.width = 41; }, frames);
  auto mixed = frames;
  // Only the second of three frames gets an A plane, but the alpha flag applies to the whole file.
  mixed[1].a = makePlane(40, 24);
  add("alpha on one frame", [](Options&) {}, mixed);
  for (const auto& c : bad) {
    const Result r = encode(c.o, c.frames);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_FALSE(r.error.empty()) << c.what;
    // A refused encode hands out no partial file.
    EXPECT_TRUE(r.bytes.empty()) << c.what;
  }
}

TEST(WriteFile, WritesTheBytesOrLogsWhyNot) {
  TempDir dir;
  // The 0 and 255 would expose writing that stops at a zero byte or treats the data as text.
  const std::vector<uint8_t> bytes = {1, 2, 3, 0, 255};
  const auto path = dir / "out.bik";
  ASSERT_TRUE(binkenc::writeFile(path.string(), bytes));
  EXPECT_EQ(readBytes(path), bytes);

  // Capturing starts after the successful write, so the message found must come from the failing
  // one, whose parent folder does not exist.
  vz::LogCapture log;
  EXPECT_FALSE(binkenc::writeFile((dir / "missing" / "out.bik").string(), bytes));
  EXPECT_TRUE(log.containsPrefix("[binkenc] cannot create"));
}

}  // namespace
}  // namespace vz::test
