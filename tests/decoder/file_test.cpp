// The file reader: the checks in their order, their boundaries, and the
// derived values.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "decoder/bink_file.h"
#include "tests/decoder/support.h"

using vz::bink::FileInfo;

namespace vz::test {
namespace {

// A small synthetic file: header, track tables, index and frames of junk.
struct Shape {
  // Four letters and the terminator; build copies just the letters, and tests vary the last one to
  // change the revision.
  char magic[5] = "BIKi";
  uint32_t frames = 3;
  uint32_t capacity = 0;  // 0: the frame count
  uint32_t width = 16, height = 16;
  uint32_t num = 15, den = 1;
  uint32_t flags = 0;
  uint32_t tracks = 0;
  std::vector<uint32_t> frameSizes;  // default 8 bytes each
  std::vector<bool> keys;            // default: frame 1 only
};

// Writes v in little-endian order, lowest byte first, and grows the buffer with zeros if the four
// bytes do not fit yet.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Lays out header, track tables, index and frames from a Shape. The default gives 44 header bytes
// and four index entries, so frames start at 60, 68 and 76 and the image ends at 84. Several tests
// rely on these numbers.
std::vector<uint8_t> build(const Shape& s) {
  const uint32_t cap = s.capacity ? s.capacity : s.frames;
  // The index has one entry more than the capacity, since the last frame needs an end. Entries
  // beyond the frame count, and the track tables, stay zero.
  std::vector<uint8_t> b(44 + 12 * s.tracks + 4 * (size_t(cap) + 1), 0);
  std::memcpy(b.data(), s.magic, 4);
  uint32_t off = uint32_t(b.size()), largest = 0;
  for (uint32_t k = 0; k <= s.frames; ++k) {
    // Bit 0 of an entry is the key mark and shares the word with the offset. An odd offset would
    // therefore read as a key frame, so frame sizes before the last should be even. Frames beyond
    // the end of keys are marked only if they are the first.
    const bool key = k < s.frames && (k < s.keys.size() ? bool(s.keys[k]) : k == 0);
    put32(b, 44 + 12 * s.tracks + 4 * k, off | (key ? 1 : 0));
    if (k < s.frames) {
      uint32_t size = k < s.frameSizes.size() ? s.frameSizes[k] : 8;
      largest = std::max(largest, size);
      off += size;
    }
  }
  b.resize(off, 0xAB);
  // Word i goes to byte 4 * i, so the frame count is at 8, the width at 20 and the track count at
  // 40. Word 0 is a placeholder: the loop starts at 1 to keep the magic.
  const uint32_t words[11] = {0, off - 8, s.frames, largest, cap, s.width, s.height, s.num, s.den, s.flags, s.tracks};
  for (int i = 1; i < 11; ++i) put32(b, 4 * i, words[i]);
  return b;
}

// Returns an empty string when the image parses, otherwise the reason, so one comparison covers
// both outcomes.
std::string parseError(const std::vector<uint8_t>& b) {
  std::string error;
  auto info = vz::bink::parseImage(b.data(), b.size(), &error);
  return info ? std::string() : error;
}

void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) { put32(b, at, v); }

TEST(BinkFileTest, ChecksFailInTheirOrderWithTheirReason) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* error;
  };
  // Where an earlier check would fire first, the damage also adjusts that field. The cases with
  // 1000001 entries and 257 tracks raise the size word at 4, so that the index size check does not
  // hide the limit under test. In the undamaged index, byte 52 holds 76, after 68 at byte 48.
  const Case cases[] = {
      {"revision j", [](auto& b) { b[3] = 'j'; }, "magic"},
      {"revision e", [](auto& b) { b[3] = 'e'; }, "magic"},
      {"Bink 2", [](auto& b) { std::memcpy(b.data(), "KB2i", 4); }, "magic"},
      {"another format", [](auto& b) { std::memcpy(b.data(), "RIFF", 4); }, "magic"},
      // Frame count 0 wins over every later fault.
      {"no frames", [](auto& b) { set32(b, 8, 0); set32(b, 20, 40000); set32(b, 28, 0); }, "frame count is 0"},
      {"largest frame over size", [](auto& b) { set32(b, 12, 0x7fffffff); }, "largest frame size"},
      {"size below index", [](auto& b) { set32(b, 4, 8); set32(b, 12, 0); }, "index needs"},
      {"capacity below count", [](auto& b) { set32(b, 16, 2); }, "capacity is below"},
      {"capacity 1000001", [](auto& b) { set32(b, 4, 0x7fffffff); set32(b, 16, 1000001); }, "exceeds 1000000"},
      {"width 32768", [](auto& b) { set32(b, 20, 32768); }, "width"},
      {"height 32768", [](auto& b) { set32(b, 24, 32768); }, "height"},
      {"rate numerator 0", [](auto& b) { set32(b, 28, 0); }, "numerator"},
      {"rate denominator 0", [](auto& b) { set32(b, 32, 0); }, "denominator"},
      {"257 tracks", [](auto& b) { set32(b, 4, 0x7fffffff); set32(b, 40, 257); }, "256 sound tracks"},
      {"index past the image", [](auto& b) { b.resize(44 + 16 + 7); }, "past the end"},  // inside frame 1
      {"tables cut short", [](auto& b) { b.resize(50); }, "not readable in full"},
      {"header cut short", [](auto& b) { b.resize(43); }, "header is not readable"},
      {"equal entries", [](auto& b) { set32(b, 52, 68); }, "rise strictly"},
      {"falling entries", [](auto& b) { set32(b, 52, 60); }, "rise strictly"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = build(Shape{});
    // Each case starts from a fresh image that parses, so the error found afterwards comes from
    // its own damage alone.
    ASSERT_EQ("", parseError(b));
    c.damage(b);
    EXPECT_NE(std::string::npos, parseError(b).find(c.error)) << c.name << ": got \"" << parseError(b) << "\"";
  }
}

TEST(BinkFileTest, AcceptsTheLimits) {
  Shape s;
  s.width = 32767;
  s.height = 32767;
  s.tracks = 256;
  // Each frame has room for 256 four-byte sound lengths and 8 bytes more.
  s.frameSizes = {256 * 4 + 8, 256 * 4 + 8, 256 * 4 + 8};
  EXPECT_EQ("", parseError(build(s)));
  s = Shape{};
  // The index now has 1000001 entries, about 4 MB, of which four are filled in. One more in the
  // capacity is refused in the test above.
  s.capacity = 1000000;
  EXPECT_EQ("", parseError(build(s)));
  for (char rev : {'f', 'g', 'h', 'i'}) {
    Shape r;
    r.magic[3] = rev;
    auto b = build(r);
    std::string error;
    auto info = vz::bink::parseImage(b.data(), b.size(), &error);
    ASSERT_TRUE(info) << rev;
    EXPECT_EQ(rev, info->revision());
  }
}

TEST(BinkFileTest, AFileCutShortKeepsTheFramesThatEndWithinIt) {
  // Three frames of 8 bytes after 60 bytes of header, tables and index.
  const std::vector<uint8_t> b = build(Shape{});
  ASSERT_EQ(84u, b.size());
  // The frames end at 68, 76 and 84. A cut exactly at an end keeps that frame, and one byte less
  // loses it: 76 keeps two frames, 75 only one.
  for (auto [length, whole] : {std::pair{84u, 3u}, std::pair{83u, 2u}, std::pair{76u, 2u}, std::pair{75u, 1u},
                               std::pair{68u, 1u}, std::pair{67u, 0u}}) {
    std::string error;
    auto info = vz::bink::parseImage(b.data(), length, &error);
    if (whole == 0) {
      EXPECT_FALSE(info) << length;
      EXPECT_EQ("frame index points past the end of the file", error);
      continue;
    }
    ASSERT_TRUE(info) << length << ": " << error;
    // The header's frame count is kept as it is; wholeFrames alone shows the cut.
    EXPECT_EQ(3u, info->frameCount) << length;
    EXPECT_EQ(whole, info->wholeFrames) << length;
  }
}

TEST(BinkFileTest, EqualEntriesDifferingOnlyInBitZeroAreRising) {
  // Whole 32-bit numbers are compared: 100 then 101 rises (an empty frame).
  std::vector<uint8_t> b = build(Shape{});
  const uint32_t first = 44 + 16;
  // Entry 1 becomes 60 and entry 2 becomes 61. As whole numbers they rise, yet with bit 0 masked
  // off both give offset 60, so frame 1 is empty.
  set32(b, 44, first);
  set32(b, 48, first | 1);
  std::string error;
  auto info = vz::bink::parseImage(b.data(), b.size(), &error);
  ASSERT_TRUE(info) << error;
  EXPECT_EQ(info->frameStart(1), info->frameEnd(1));
}

TEST(BinkFileTest, DerivedValues) {
  struct Case {
    uint32_t num, den, frames;
    std::vector<uint32_t> sizes;
    uint32_t fps;
    // The largest byte total of wholeFps frames in a row. In the fourth case 15 frames hold the
    // one of 100 bytes and fourteen of 8, so 212. With 4 frames at 15 a second no window fits, and
    // 100 bytes scale to 100 * 15 / 4 = 375.
    uint64_t window;
  };
  const Case cases[] = {
      // Whole frames per second rounds to nearest, at least 1.
      {30000, 1001, 40, {}, 30, 30 * 8},
      {1, 5, 4, {10, 20, 30, 40}, 1, 30},   // P=1: one-frame windows, k up to frames - 2
      {50000, 3333, 20, {}, 15, 15 * 8},
      {15, 1, 20, {8, 8, 8, 8, 100, 8, 8}, 15, 8 * 14 + 100},
      // No window (frames <= P): the average scaled to P frames.
      {15, 1, 4, {10, 20, 30, 40}, 15, 100 * 15 / 4},
      {2, 1, 2, {10, 30}, 2, 40},
  };
  for (const Case& c : cases) {
    Shape s;
    s.num = c.num;
    s.den = c.den;
    s.frames = c.frames;
    s.frameSizes = c.sizes;
    auto b = build(s);
    std::string error;
    auto info = vz::bink::parseImage(b.data(), b.size(), &error);
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(c.fps, info->wholeFps) << c.num << "/" << c.den;
    EXPECT_EQ(c.window, info->largestWindow) << c.num << "/" << c.den << " frames " << c.frames;
  }
}

TEST(BinkFileTest, ScalingModesGiveTheOutputSize) {
  // Modes 3, 4 and 5 double the width, modes 1, 2, 4 and 5 the height; 0, 6 and 7 leave 10x6
  // unchanged.
  const uint32_t expect[8][2] = {{10, 6}, {10, 12}, {10, 12}, {20, 6}, {20, 12}, {20, 12}, {10, 6}, {10, 6}};
  for (uint32_t mode = 0; mode < 8; ++mode) {
    Shape s;
    s.width = 10;
    s.height = 6;
    s.flags = bink::scalingModeBits(mode);
    auto b = build(s);
    std::string error;
    auto info = vz::bink::parseImage(b.data(), b.size(), &error);
    ASSERT_TRUE(info);
    EXPECT_EQ(expect[mode][0], info->outWidth) << "mode " << mode;
    EXPECT_EQ(expect[mode][1], info->outHeight) << "mode " << mode;
  }
}

TEST(BinkFileTest, KeyFramesFromBitZero) {
  Shape s;
  s.frames = 6;
  // Position 0 is frame 1, so the marked frames are 3 and 6.
  s.keys = {false, false, true, false, false, true};
  auto b = build(s);
  std::string error;
  auto info = vz::bink::parseImage(b.data(), b.size(), &error);
  ASSERT_TRUE(info) << error;
  // Counts marked frames only; frame 1 serving as a fallback start does not add to it.
  EXPECT_EQ(2u, info->keyFrames);
  // Without a key frame at or before, frame 1 counts.
  EXPECT_EQ(1u, info->keyFrameAtOrBefore(2));
  EXPECT_EQ(3u, info->keyFrameAtOrBefore(5));
  EXPECT_EQ(6u, info->keyFrameAtOrBefore(6));
}

TEST(BinkFileTest, SplitsFramesIntoSoundAndVideoPackets) {
  Shape s;
  s.tracks = 2;
  s.frames = 1;
  // Each track puts a four-byte length before its packet, not counting itself, and the video takes
  // what is left: 4 + 6, then 4 + 0, then 5 video bytes, 19 in all.
  s.frameSizes = {4 + 6 + 4 + 0 + 5};
  auto b = build(s);
  const size_t at = b.size() - s.frameSizes[0];
  set32(b, at, 6);
  // The second length follows the first packet, at 4 + 6 = 10. It has to be written, or the 0xAB
  // filler would be read as a huge length.
  set32(b, at + 10, 0);
  std::string error;
  auto info = vz::bink::parseImage(b.data(), b.size(), &error);
  ASSERT_TRUE(info) << error;
  std::vector<vz::bink::Bytes> sound;
  vz::bink::Bytes video;
  ASSERT_TRUE(vz::bink::splitFrame(*info, b.data() + at, s.frameSizes[0], &sound, &video));
  ASSERT_EQ(2u, sound.size());
  EXPECT_EQ(6u, sound[0].size);
  // An empty packet keeps its place in the list, so positions still match the track numbers.
  EXPECT_EQ(0u, sound[1].size);
  EXPECT_EQ(5u, video.size);
  // The packets point into the frame passed in and are not copies, so that memory must outlive
  // them.
  EXPECT_EQ(b.data() + at + 14, video.data);
  // A length word running past the frame.
  set32(b, at, 100);
  EXPECT_FALSE(vz::bink::splitFrame(*info, b.data() + at, s.frameSizes[0], &sound, &video));
}

TEST(BinkFileTest, ReadsTheRealFiles) {
  REQUIRE_FIXTURE(path, "v1d.bik");
  struct Case {
    const char* name;
    uint32_t frames, width, height;
    int tracks;
    uint32_t trackFlags;
  };
  const Case cases[] = {
      {"scooter1.bik", 60, 76, 53, 0, 0},         {"mc2_24d.bik", 59, 128, 72, 1, 0xc000ac44},
      {"v1d.bik", 96, 128, 72, 1, 0xe000ac44},    {"credits.bik", 26, 400, 300, 0, 0},
      {"tvrncove.bik", 64, 256, 120, 0, 0},
  };
  for (const Case& c : cases) {
    auto bytes = readBytes(fixture(c.name));
    std::string error;
    auto info = vz::bink::parseImage(bytes.data(), bytes.size(), &error);
    ASSERT_TRUE(info) << c.name << ": " << error;
    EXPECT_EQ(c.frames, info->frameCount) << c.name;
    EXPECT_EQ(c.width, info->width) << c.name;
    EXPECT_EQ(c.height, info->height) << c.name;
    EXPECT_EQ(1u, info->keyFrames) << c.name;
    ASSERT_EQ(size_t(c.tracks), info->tracks.size()) << c.name;
    // Files without sound have an empty track list, so tracks[0] may be read only inside this
    // check.
    if (c.tracks) {
      EXPECT_EQ(c.trackFlags, info->tracks[0].flagsWord);
      // The rate is the low half of the flags word: 0xac44 is 44100. Both words also have bit 31
      // set and bit 28 clear, which selects RDFT.
      EXPECT_EQ(44100u, info->tracks[0].sampleRate());
      EXPECT_TRUE(info->tracks[0].useRdft());
      EXPECT_EQ(0, info->trackWithIdZero());
    }
  }
}

}  // namespace
}  // namespace vz::test
