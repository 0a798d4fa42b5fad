// The built-in demo scene.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/encoder/ffmpeg_reference.h"

using namespace binkenc;

namespace vz::test {
namespace {

TEST(DemoScene, DefaultClipPlaysInFFmpegWithItsTone) {
  const Result r = demoScene();
  ASSERT_TRUE(r.ok) << r.error;
  const auto& b = r.bytes;
  EXPECT_EQ(le32(b, 20), 320u);
  EXPECT_EQ(le32(b, 24), 180u);
  EXPECT_EQ(le32(b, 8), 100u);
  ASSERT_EQ(le32(b, 40), 1u);
  // With one track the tables after the 44-byte header take one word each: size at 44, format at
  // 48, ID at 52.
  EXPECT_EQ(le32(b, 52), 0) << "track ID 0";
  // Frames 1, 26, 51 and 76 are key frames, one for every 25.
  for (uint32_t n = 0; n < 100; ++n) EXPECT_EQ(r.stats[n].key, n % 25 == 0) << "frame " << n + 1;

  const auto v = decodeVideo(b);
  EXPECT_EQ(v.errors, 0);
  ASSERT_EQ(v.frames.size(), 100u);
  for (size_t n = 0; n < 100; ++n) {
    // Exact equality matters because later frames build on earlier ones, so a small mismatch would
    // spread. The assertion stops at the first frame that differs.
    ASSERT_EQ(v.frames[n].y.pixels, r.decoded[n].y.pixels) << "frame " << n + 1;
    ASSERT_EQ(v.frames[n].cb.pixels, r.decoded[n].cb.pixels) << "frame " << n + 1;
    ASSERT_EQ(v.frames[n].cr.pixels, r.decoded[n].cr.pixels) << "frame " << n + 1;
  }
  // The counter box (top left) shows a different number on every frame.
  auto box = [&](size_t n) {
    std::vector<uint8_t> px;
    for (uint32_t y = 0; y < 56; ++y)
      for (uint32_t x = 0; x < 136; ++x) px.push_back(r.decoded[n].y.at(x, y));
    return px;
  };
  for (size_t n = 1; n < 100; ++n) EXPECT_NE(box(n), box(n - 1)) << "frame " << n + 1;
  EXPECT_NE(r.decoded[0].y.pixels, r.decoded[1].y.pixels);

  const auto a = decodeAudio(b, 0);
  EXPECT_EQ(a.errors, 0);
  EXPECT_GE(a.samples.size(), size_t(4 * 44100)) << "four seconds of sound";
  EXPECT_NEAR(r.audio[0].toneHz, 440, 11);
  double ms = 0;
  for (float s : a.samples) ms += double(s) * s;
  // A sine of amplitude 0.2 has a mean square of 0.2 * 0.2 / 2 = 0.02, so the tone must be louder
  // than that.
  EXPECT_GT(ms / double(a.samples.size()), 0.02) << "an audible tone";
}

TEST(DemoScene, TakesSizeFramesAndRevision) {
  DemoParams d;
  d.width = 96;
  d.height = 54;
  d.frames = 12;
  d.fpsNum = 10;
  d.revision = 'g';
  // For the demo scene, 0 leaves the track out altogether, whereas a SoundTrack with toneHz 0 is a
  // silent track.
  d.toneHz = 0;
  const Result r = demoScene(d);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.bytes[3], 'g');
  EXPECT_EQ(le32(r.bytes, 40), 0u) << "no sound track";
  const auto v = decodeVideo(r.bytes);
  EXPECT_EQ(v.errors, 0);
  ASSERT_EQ(v.frames.size(), 12u);
  for (size_t n = 0; n < 12; ++n) EXPECT_EQ(v.frames[n].y.pixels, r.decoded[n].y.pixels) << n;
  // Key frames follow the frame rate: index 10 is one second in at 10 frames a second, where the
  // default clip has its second key at 25.
  EXPECT_TRUE(r.stats[10].key);
}

}  // namespace
}  // namespace vz::test
