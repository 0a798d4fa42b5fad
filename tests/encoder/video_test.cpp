// Video planes of encoder-made files against FFmpeg's Bink video decoder.
#include <gtest/gtest.h>

#include "tests/encoder/ffmpeg_reference.h"

using namespace binkenc;

namespace vz::test {
namespace {

// The picture the encoder promised, plane by plane, equals FFmpeg's.
void expectSamePictures(const std::vector<Frame>& want, const std::vector<Frame>& got, uint32_t firstFrame = 1) {
  // A fatal failure leaves only this helper, which is enough to keep the loop from indexing past
  // the shorter list.
  ASSERT_EQ(want.size(), got.size());
  for (size_t n = 0; n < want.size(); ++n) {
    // firstFrame is the number reported for index 0, so a list cut from frame 4 onwards still
    // names the file's own frame numbers.
    SCOPED_TRACE("frame " + std::to_string(n + firstFrame));
    EXPECT_EQ(want[n].y.pixels, got[n].y.pixels) << "Y";
    EXPECT_EQ(want[n].cb.pixels, got[n].cb.pixels) << "Cb";
    EXPECT_EQ(want[n].cr.pixels, got[n].cr.pixels) << "Cr";
    EXPECT_EQ(want[n].a.pixels, got[n].a.pixels) << "A";
  }
}

// Source planes as the file can carry them (before revision i, 0 becomes 1).
Plane carried(Plane p, char revision) {
  // Pixels 0, 1, 200 become 1, 1, 200 for 'f' to 'h' and stay as they are for 'i'. The plane is
  // taken by value, so the caller's source is unchanged.
  if (revision < 'i')
    for (auto& v : p.pixels) v = v ? v : 1;
  return p;
}

struct Case {
  char revision;
  uint32_t width, height;
  bool alpha;
};

class Clip : public ::testing::TestWithParam<Case> {};

// Two comparisons close the chain: the encoder's own decoded pictures equal FFmpeg's, and they
// equal the source after carried(). Together they show that the file loses nothing beyond the zero
// pixels of older revisions.
TEST_P(Clip, DecodesByteExactAndLossless) {
  const Case c = GetParam();
  Options o;
  o.revision = c.revision;
  o.width = c.width;
  o.height = c.height;
  o.keyInterval = 3;
  const auto frames = testPattern(c.width, c.height, 7, c.alpha);
  const Result r = encode(o, frames);
  // Fatal, because the loops below index r.decoded by the source's frame count.
  ASSERT_TRUE(r.ok) << r.error;

  const auto got = decodeVideo(r.bytes);
  EXPECT_EQ(got.errors, 0);
  expectSamePictures(r.decoded, got.frames);
  for (size_t n = 0; n < frames.size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n + 1));
    EXPECT_EQ(r.decoded[n].y.pixels, carried(frames[n].y, c.revision).pixels);
    EXPECT_EQ(r.decoded[n].cb.pixels, carried(frames[n].cb, c.revision).pixels);
    EXPECT_EQ(r.decoded[n].cr.pixels, carried(frames[n].cr, c.revision).pixels);
    if (c.alpha) {
      EXPECT_EQ(r.decoded[n].a.pixels, carried(frames[n].a, c.revision).pixels);
    }
  }
}

// Adds up the block counts of either the key frames or the others, as key selects. The fields not
// summed here keep their defaults.
FrameStats total(const Result& r, bool key) {
  FrameStats t;
  for (const auto& s : r.stats)
    if (s.key == key) t.fill += s.fill, t.raw += s.raw, t.skip += s.skip, t.motion += s.motion;
  return t;
}

TEST(TestPattern, UsesEveryBlockTypeAndKeyFramesStandAlone) {
  Options o;
  o.width = 64;
  o.height = 48;
  // One flag per frame, so frames 1 and 4 are the key frames.
  o.keyFrames = {true, false, false, true, false, false};
  const Result r = encode(o, testPattern(64, 48, 6, false));
  ASSERT_TRUE(r.ok) << r.error;
  const FrameStats inter = total(r, false), intra = total(r, true);
  EXPECT_GT(inter.fill, 0u);
  EXPECT_GT(inter.raw, 0u);
  EXPECT_GT(inter.skip, 0u);
  EXPECT_GT(inter.motion, 0u);
  // Skip and motion blocks both copy from the previous picture, so one of them in a key frame
  // would break decoding that starts there.
  EXPECT_EQ(intra.skip + intra.motion, 0u) << "a key frame must not refer to the frame before";
  EXPECT_GT(intra.fill, 0u);

  // A fresh decoder started at the key frame 4 yields the same pictures.
  const auto tail = decodeVideo(r.bytes, 4);
  EXPECT_EQ(tail.errors, 0);
  // Index 3 is frame 4, so the three pictures from there to the end are compared and labelled 4, 5
  // and 6.
  expectSamePictures({r.decoded.begin() + 3, r.decoded.end()}, tail.frames, 4);

  // Every frame differs from the one before, so a wrong frame is detectable.
  for (size_t n = 1; n < r.decoded.size(); ++n) {
    EXPECT_NE(r.decoded[n].y.pixels, r.decoded[n - 1].y.pixels);
  }
}

// Whole-picture shifts with both signs on both axes: MOTION blocks, exact.
TEST(Motion, FollowsShiftsInBothDirections) {
  const uint32_t w = 48, h = 40;
  // Each pair is relative to the frame before. The running offsets are (0, 0), (5, -3), (1, -1),
  // (16, 14) and (1, -1).
  const int shifts[][2] = {{0, 0}, {5, -3}, {-4, 2}, {15, 15}, {-15, -15}};
  std::vector<Frame> frames;
  int px = 0, py = 0;
  for (auto& s : shifts) {
    px += s[0];
    py += s[1];
    Frame f = makeFrame(w, h, false);
    // The picture is a function of x + px and y + py, so moving the offset slides it. Pixel (0, 3)
    // of the second frame has offset (5, -3) and gets 5 * 7 ^ 0 = 35, the value of pixel (5, 0) in
    // the first. Negative sums wrap as unsigned numbers, which leaves the low eight bits right.
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) f.y.at(x, y) = uint8_t((x + px) * 7 ^ (y + py) * 13);
    frames.push_back(std::move(f));
  }
  for (char rev : {'f', 'i'}) {
    Options o;
    o.revision = rev;
    o.width = w;
    o.height = h;
    const Result r = encode(o, frames);
    ASSERT_TRUE(r.ok) << r.error;
    // Starts at the second frame, since the first has no earlier picture to take motion from.
    for (size_t n = 1; n < r.stats.size(); ++n) EXPECT_GT(r.stats[n].motion, 0u) << "frame " << n + 1;
    const auto got = decodeVideo(r.bytes);
    EXPECT_EQ(got.errors, 0);
    expectSamePictures(r.decoded, got.frames);
  }
}

TEST(Grey, HasNoChromaPlanes) {
  Options o;
  o.width = 33;
  o.height = 17;
  o.videoFlags = vz::bink::kVideoGrey;
  // A copy with only the flag changed, so the size difference measured below comes from the chroma
  // alone.
  Options colour = o;
  colour.videoFlags = 0;
  const auto frames = testPattern(33, 17, 4, false);
  const Result r = encode(o, frames), rc = encode(colour, frames);
  ASSERT_TRUE(r.ok && rc.ok);
  EXPECT_LT(r.bytes.size(), rc.bytes.size());
  const auto got = decodeVideo(r.bytes);
  EXPECT_EQ(got.errors, 0);
  ASSERT_EQ(got.frames.size(), 4u);
  for (size_t n = 0; n < 4; ++n) {
    // Only luma is compared with FFmpeg. For chroma the check is that the encoder's own picture
    // has an empty plane.
    EXPECT_EQ(r.decoded[n].y.pixels, got.frames[n].y.pixels);
    EXPECT_TRUE(r.decoded[n].cb.pixels.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    RevisionsSizes, Clip,
    ::testing::Values(Case{'i', 64, 48, false}, Case{'i', 64, 48, true}, Case{'h', 64, 48, true},
                      Case{'g', 64, 48, false}, Case{'f', 64, 48, true}, Case{'i', 7, 5, false},
                      Case{'f', 7, 5, true}, Case{'i', 33, 17, true}, Case{'h', 33, 17, false},
                      Case{'g', 33, 17, true}, Case{'i', 1, 1, false}, Case{'i', 100, 9, false}),
    [](const auto& info) {
      // Names look like "i_33x17_alpha". GoogleTest needs them unique and made of letters, digits
      // and underscores, so two cases may not agree in all four fields.
      const Case& c = info.param;
      return std::string(1, c.revision) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) +
             (c.alpha ? "_alpha" : "");
    });

}  // namespace
}  // namespace vz::test
