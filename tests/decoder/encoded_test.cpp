// The decoder on files made by the project's encoder, whose decoded planes
// are known: every revision, odd sizes, alpha, grey scale, several key
// frames, one-frame videos and sound tracks of each coding.
#include <gtest/gtest.h>

#include "decoder/bink.h"
#include "decoder/bink_file.h"
#include "decoder/bink_tap.h"
#include "platform/audio/audio_output.h"
#include "tests/decoder/support.h"

#ifdef VZ_HAVE_BINKENC
#include "tools/binkenc/binkenc.h"

namespace vz::test {
namespace {

// Joins the planes of an encoder frame into one run of bytes, Y then Cb then Cr without row
// padding, so that it can be compared in one step with what Player returns. Alpha is not part of
// it and has to be compared separately.
Yuv expected(const binkenc::Frame& f) {
  Yuv y = f.y.pixels;
  // Chroma is half size in each direction, rounded up: 7x5 gives 4x3, so 12 bytes a plane and 35 +
  // 24 = 59 bytes for the whole picture.
  const size_t chroma = size_t((f.y.width + 1) / 2) * ((f.y.height + 1) / 2);
  if (f.cb.pixels.empty()) {
    y.insert(y.end(), 2 * chroma, 128);  // grey scale: chroma never written
  } else {
    y.insert(y.end(), f.cb.pixels.begin(), f.cb.pixels.end());
    y.insert(y.end(), f.cr.pixels.begin(), f.cr.pixels.end());
  }
  return y;
}

// Records a failed encode with EXPECT rather than ASSERT, because ASSERT returns without a value
// and so cannot stand in a function that returns one. The result still reaches the caller, which
// can end its test by asserting on ok.
binkenc::Result encodeOrDie(const binkenc::Options& o, const std::vector<binkenc::Frame>& frames) {
  binkenc::Result r = binkenc::encode(o, frames);
  EXPECT_TRUE(r.ok) << r.error;
  return r;
}

class EncodedTest : public RecordedSoundTest {};

TEST_F(EncodedTest, EveryRevisionSizeAndAlphaDecodesToTheKnownPlanes) {
  struct Size {
    uint32_t w, h;
  };
  // Four revisions, three sizes and alpha on or off make 24 files, each opened twice below. 7x5
  // and 33x17 are odd in both directions, so luma and chroma sizes both need rounding.
  for (char rev : {'f', 'g', 'h', 'i'})
    for (Size s : {Size{7, 5}, Size{33, 17}, Size{40, 24}})
      for (bool alpha : {false, true}) {
        binkenc::Options o;
        o.revision = rev;
        o.width = s.w;
        o.height = s.h;
        // With six frames this puts key frames at 1 and 4, so each file has frames that build on
        // earlier ones and a key frame in mid-stream.
        o.keyInterval = 3;
        const auto r = encodeOrDie(o, binkenc::testPattern(s.w, s.h, 6, alpha));
        ASSERT_TRUE(r.ok);
        const std::string what = std::string("BIK") + rev + " " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                                 (alpha ? " alpha" : "");
        // Opening each file with and without the alpha request covers all four pairings of alpha
        // present and alpha asked for. Only when both hold is the plane decoded.
        for (uint32_t flags : {BINK_OPEN_ASSET_IMAGE, BINK_OPEN_ASSET_IMAGE | BINK_OPEN_ALPHA}) {
          Player p(Open_Bink_video_image(r.bytes.data(), r.bytes.size(), flags));
          ASSERT_TRUE(p) << what;
          const bool decodeAlpha = alpha && (flags & BINK_OPEN_ALPHA);
          // The handle must settle alpha at open: the plane is marked for allocation only if it
          // will be decoded, and the request bit is dropped from OpenFlags when the file has no
          // alpha.
          EXPECT_EQ(decodeAlpha ? 1 : 0, p.buffers.Frames[0].APlane.Allocate) << what;
          EXPECT_EQ(decodeAlpha, (p.bink->OpenFlags & BINK_OPEN_ALPHA) != 0) << what;
          for (size_t i = 0; i < r.decoded.size(); ++i) {
            // ASSERT ends the test at the first wrong picture. Later frames build on it, so their
            // mismatches would tell nothing new.
            ASSERT_EQ(expected(r.decoded[i]), p.decodeNext()) << what << " frame " << i + 1;
            if (decodeAlpha) {
              // Has to follow decodeNext, as it reads the alpha of the picture just decoded from
              // the registered buffers, cut to the visible size.
              ASSERT_EQ(r.decoded[i].a.pixels, visibleAlpha(p.buffers, s.w, s.h)) << what << " alpha " << i + 1;
            }
            Advance_Bink_frame(p.bink);
          }
        }
      }
}

// Pins the buffer layout for a picture smaller than one 8x8 block: 7x5 luma and 4x3 chroma are
// both padded to 8x8.
TEST_F(EncodedTest, SevenByFiveBuffers) {
  binkenc::Options o;
  o.width = 7;
  o.height = 5;
  const auto r = encodeOrDie(o, binkenc::testPattern(7, 5, 2, false));
  Player p(Open_Bink_video_image(r.bytes.data(), r.bytes.size(), BINK_OPEN_ASSET_IMAGE));
  ASSERT_TRUE(p);
  const BINKFRAMEBUFFERS& b = p.buffers;
  EXPECT_EQ(8u, b.YABufferWidth);
  EXPECT_EQ(8u, b.YABufferHeight);
  EXPECT_EQ(8u, b.cRcBBufferWidth);
  EXPECT_EQ(8u, b.cRcBBufferHeight);
  EXPECT_EQ(8u, b.Frames[0].YPlane.BufferPitch);
  // The chroma pitch is twice the chroma buffer width, so rows must be stepped by BufferPitch and
  // never by the width.
  EXPECT_EQ(16u, b.Frames[0].cRPlane.BufferPitch);
  // The picture handed back holds visible pixels only: 59 bytes, not the padded sizes above.
  EXPECT_EQ(7u * 5 + 2 * 4 * 3, p.decodeNext().size());
}

TEST_F(EncodedTest, OneFrameVideoDecodesIntoTheFirstSet) {
  binkenc::Options o;
  o.width = 16;
  o.height = 16;
  const auto r = encodeOrDie(o, binkenc::testPattern(16, 16, 1, false));
  Player p(Open_Bink_video_image(r.bytes.data(), r.bytes.size(), BINK_OPEN_ASSET_IMAGE));
  ASSERT_TRUE(p);
  EXPECT_EQ(1, p.buffers.TotalFrames);
  // One frame never needs an earlier picture to build on, so the second buffer set stays
  // unallocated and must not be read.
  EXPECT_EQ(nullptr, p.buffers.Frames[1].YPlane.Buffer);
  EXPECT_EQ(0, p.buffers.Frames[1].YPlane.Allocate);
  EXPECT_EQ(expected(r.decoded[0]), p.decodeNext());
  EXPECT_EQ(0u, p.buffers.FrameNum);
  Advance_Bink_frame(p.bink);
  // Advancing from the last frame wraps to the first, which here is the same frame. It is already
  // decoded, so the decode call below returns 0 and the buffer index stays put.
  EXPECT_EQ(1u, p.bink->FrameNum);
  EXPECT_EQ(0, Decode_Bink_frame_async(p.bink, 0, 0));  // nothing new
  EXPECT_EQ(0u, p.buffers.FrameNum);
}

// Seeking to frame n decodes up to n - 1 within the call and leaves n itself for the next decode.
// The growth of TotalPlayedFrames shows how many frames each seek cost. There is no sound track,
// so no lead-in is added.
TEST_F(EncodedTest, SeekDecodesFromTheKeyFrameOnTheCallingThread) {
  binkenc::Options o;
  o.width = 24;
  o.height = 16;
  o.keyInterval = 5;  // key frames 1, 6, 11, 16
  const auto r = encodeOrDie(o, binkenc::testPattern(24, 16, 20, false));
  Player p(Open_Bink_video_image(r.bytes.data(), r.bytes.size(), BINK_OPEN_ASSET_IMAGE));
  ASSERT_TRUE(p);
  EXPECT_EQ(4u, vz::bink::fileInfo(p.bink)->keyFrames);
  p.decodeNext();
  Bink_play_summary before{}, after{};
  Get_Bink_summary(p.bink, &before);
  Seek_Bink_frame(p.bink, 14, 0);  // three frames after key frame 11
  Get_Bink_summary(p.bink, &after);
  EXPECT_EQ(3u, after.TotalPlayedFrames - before.TotalPlayedFrames);  // 11, 12, 13
  EXPECT_EQ(14u, p.bink->FrameNum);
  EXPECT_EQ(13u, p.bink->LastFrameNum);
  // The decoded list counts from 0 and frames from 1, so index 12 is frame 13, the last one the
  // seek decoded.
  EXPECT_EQ(expected(r.decoded[12]), p.picture());
  EXPECT_EQ(expected(r.decoded[13]), p.decodeNext());
  // Backwards onto a key frame: repositions there, nothing decoded yet.
  Get_Bink_summary(p.bink, &before);
  Seek_Bink_frame(p.bink, 6, 0);
  Get_Bink_summary(p.bink, &after);
  EXPECT_EQ(before.TotalPlayedFrames, after.TotalPlayedFrames);
  EXPECT_EQ(expected(r.decoded[5]), p.decodeNext());
  // Forward within the same key frame's run: decodes on from the current frame.
  Get_Bink_summary(p.bink, &before);
  // Frame 6 is current and decoded, so only 7 and 8 are needed. Starting again from key frame 6
  // would raise the count by 3.
  Seek_Bink_frame(p.bink, 9, 0);
  Get_Bink_summary(p.bink, &after);
  EXPECT_EQ(2u, after.TotalPlayedFrames - before.TotalPlayedFrames);  // 7, 8
  EXPECT_EQ(expected(r.decoded[8]), p.decodeNext());
  // Every frame reached by seeking matches.
  for (uint32_t target : {20u, 2u, 16u, 15u, 1u, 11u}) {
    Seek_Bink_frame(p.bink, target, 0);
    EXPECT_EQ(expected(r.decoded[target - 1]), p.decodeNext()) << "seek to " << target;
  }
}

TEST_F(EncodedTest, FirstFrameWithoutKeyBitStillOpensAndSeeksToOne) {
  binkenc::Options o;
  o.width = 16;
  o.height = 16;
  o.keyFrames = {false, false, false, true, false};
  const auto r = encodeOrDie(o, binkenc::testPattern(16, 16, 5, false));
  auto bytes = r.bytes;
  std::string error;
  auto info = vz::bink::parseImage(bytes.data(), bytes.size(), &error);
  ASSERT_TRUE(info) << error;
  // The index follows the 44-byte header and 12 bytes per track. Its entries are little-endian, so
  // bit 0 of frame 1's entry, the key mark, is in the first byte. Clearing it leaves the offset as
  // it was, and frame 4 is then the only marked frame.
  if (info->isKeyFrame(1)) bytes[44 + 12 * info->trackCount] &= ~1;  // clear the mark the encoder forces
  Player p(Open_Bink_video_image(bytes.data(), bytes.size(), BINK_OPEN_ASSET_IMAGE));
  ASSERT_TRUE(p);
  EXPECT_EQ(expected(r.decoded[0]), p.decodeNext());
  Seek_Bink_frame(p.bink, 3, 0);
  Seek_Bink_frame(p.bink, 2, 0);  // no key frame at or before: from frame 1
  EXPECT_EQ(expected(r.decoded[1]), p.decodeNext());
}

// Compares the whole OpenFlags word, so an unexpected extra bit fails as surely as a missing one.
TEST_F(EncodedTest, FlagsWordCarriesRevisionAndVideoBits) {
  struct Case {
    char rev;
    uint32_t videoFlags;
    uint32_t expect;  // beyond the open flags and bit 27
  };
  const Case cases[] = {
      {'f', 0, BINK_FLAG_REVISION_FG},
      {'g', 0, BINK_FLAG_REVISION_FG},
      {'h', 0, BINK_FLAG_REVISION_H},
      {'i', 0, 0},
      {'i', bink::kVideoFullRange | bink::kVideoCarriedBits, 0x13},
      {'i', bink::kVideoGrey, 0x20000},
      {'i', bink::scalingModeBits(3), 3u << 28},
      {'h', bink::kVideoAlpha, BINK_FLAG_REVISION_H},  // alpha in the file, not asked for
  };
  for (const Case& c : cases) {
    binkenc::Options o;
    o.revision = c.rev;
    o.width = 16;
    o.height = 16;
    o.videoFlags = c.videoFlags;
    const auto r = encodeOrDie(o, binkenc::testPattern(16, 16, 2, (c.videoFlags & bink::kVideoAlpha) != 0));
    BINK* b = Open_Bink_video_image(r.bytes.data(), r.bytes.size(), BINK_OPEN_ASSET_IMAGE);
    ASSERT_NE(nullptr, b) << c.rev;
    EXPECT_EQ(BINK_OPEN_ASSET_IMAGE | BINK_FLAG_ALL_IN_MEMORY | c.expect, b->OpenFlags) << c.rev << " flags " << std::hex << c.videoFlags;
    // Scaling mode 3 doubles the width, so the handle reports 32 for a file 16 wide.
    if (c.videoFlags == bink::scalingModeBits(3)) {
      EXPECT_EQ(32u, b->Width);
    }
    Close_Bink_video(b);
    // The same file and open flags give the same word.
    b = Open_Bink_video_image(r.bytes.data(), r.bytes.size(), BINK_OPEN_ASSET_IMAGE);
    EXPECT_EQ(BINK_OPEN_ASSET_IMAGE | BINK_FLAG_ALL_IN_MEMORY | c.expect, b->OpenFlags);
    Close_Bink_video(b);
  }
}

// The encoder gives no chroma for these frames, so expected() supplies the 128s: for 20x12 that is
// two planes of 10x6, or 120 bytes. Later frames are checked too, in case decoding disturbs the
// fill.
TEST_F(EncodedTest, GreyScaleChromaStaysNeutral) {
  binkenc::Options o;
  o.width = 20;
  o.height = 12;
  o.videoFlags = bink::kVideoGrey;
  const auto r = encodeOrDie(o, binkenc::testPattern(20, 12, 3, false));
  Player p(Open_Bink_video_image(r.bytes.data(), r.bytes.size(), BINK_OPEN_ASSET_IMAGE));
  ASSERT_TRUE(p);
  for (const auto& f : r.decoded) {
    EXPECT_EQ(expected(f), p.decodeNext());
    Advance_Bink_frame(p.bink);
  }
}

TEST_F(EncodedTest, SoundOfEachCodingMatchesFfmpeg) {
  struct Case {
    binkenc::AudioCoding coding;
    bool bit31;
    uint32_t channels, rate;
  };
  const Case cases[] = {
      {binkenc::AudioCoding::Dct, false, 1, 22050},  {binkenc::AudioCoding::Dct, false, 2, 44100},
      {binkenc::AudioCoding::Rdft, true, 1, 44100},  {binkenc::AudioCoding::Rdft, true, 2, 22050},
      {binkenc::AudioCoding::Dct, true, 2, 48000},   // bit 31 wins over bit 28
  };
  TempDir dir;
  for (const Case& c : cases) {
    binkenc::Options o;
    o.width = 16;
    o.height = 16;
    // Twelve frames at 10 a second give 1.2 seconds of tone.
    o.fpsNum = 10;
    binkenc::SoundTrack t;
    t.coding = c.coding;
    t.bit31 = c.bit31;
    t.channels = c.channels;
    t.sampleRate = c.rate;
    t.toneHz = 440;
    o.tracks = {t};
    const auto r = encodeOrDie(o, binkenc::testPattern(16, 16, 12, false));
    const std::string file = dir.file("tone.bik");
    writeFile(file, r.bytes);
    const auto ref = ffmpegDecode(file);
    BINK* b = Open_Bink_video(file.c_str(), BINK_OPEN_FILE_PATH);
    ASSERT_NE(nullptr, b);
    EXPECT_TRUE(vz::bink::playsSound(b));
    std::vector<int16_t> got;
    // The tap writes to got by reference, so got has to outlive the handle. n counts 16-bit
    // values.
    vz::bink::setSoundTap(b, [&](const int16_t* s, size_t n, int, int) { got.insert(got.end(), s, s + n); });
    decodeAll(b);
    Close_Bink_video(b);
    EXPECT_GT(got.size(), 0u);
    // FFmpeg decodes bit-31 DCT tracks as DCT; only the RDFT reading of it is ours.
    if (!(c.bit31 && c.coding == binkenc::AudioCoding::Dct)) {
      EXPECT_TRUE(ref.sound == got) << int(c.coding) << " " << c.channels;
    }
  }
}

TEST_F(EncodedTest, OnlyTrackZeroWithACodingBitPlays) {
  struct Case {
    int32_t id;
    binkenc::AudioCoding coding;
    bool bit31;
    bool plays;
  };
  // The second case has one track whose id is 5: being first in the table is not enough, the id
  // must be 0. Pictures must decode in every case, whether or not the track plays.
  const Case cases[] = {
      {0, binkenc::AudioCoding::Dct, false, true},
      {5, binkenc::AudioCoding::Dct, false, false},
      {0, binkenc::AudioCoding::Rdft, false, false},  // neither bit 28 nor 31
  };
  for (const Case& c : cases) {
    binkenc::Options o;
    o.width = 16;
    o.height = 16;
    binkenc::SoundTrack t;
    t.trackId = c.id;
    t.coding = c.coding;
    t.bit31 = c.bit31;
    o.tracks = {t};
    const auto r = encodeOrDie(o, binkenc::testPattern(16, 16, 3, false));
    Player p(Open_Bink_video_image(r.bytes.data(), r.bytes.size(), BINK_OPEN_ASSET_IMAGE));
    ASSERT_TRUE(p);
    EXPECT_EQ(c.plays, vz::bink::playsSound(p.bink)) << "id " << c.id;
    EXPECT_EQ(expected(r.decoded[0]), p.decodeNext());
  }
}

TEST_F(EncodedTest, SeekWithSoundFeedsTheLeadInWithoutPictures) {
  binkenc::Options o;
  o.width = 16;
  o.height = 16;
  o.fpsNum = 10;
  o.keyInterval = 20;  // key frames 1, 21, 41
  binkenc::SoundTrack t;
  t.toneHz = 300;
  o.tracks = {t};
  const auto r = encodeOrDie(o, binkenc::testPattern(16, 16, 50, false));
  Player p(Open_Bink_video_image(r.bytes.data(), r.bytes.size(), BINK_OPEN_ASSET_IMAGE));
  ASSERT_TRUE(p);
  // The seek below depends on this: with a silent handle it would start at key frame 21 and count
  // 4 frames instead of 10.
  ASSERT_TRUE(vz::bink::playsSound(p.bink));
  size_t samples = 0;
  vz::bink::setSoundTap(p.bink, [&](const int16_t*, size_t n, int, int) { samples += n; });
  p.decodeNext();
  Bink_play_summary before{}, after{};
  Get_Bink_summary(p.bink, &before);
  // Target 25: key frame 21, start one second (10 frames) earlier at 15.
  Seek_Bink_frame(p.bink, 25, 0);
  Get_Bink_summary(p.bink, &after);
  EXPECT_EQ(10u, after.TotalPlayedFrames - before.TotalPlayedFrames);  // 15 to 24
  EXPECT_GT(samples, 0u);
  EXPECT_EQ(expected(r.decoded[23]), p.picture());
  EXPECT_EQ(expected(r.decoded[24]), p.decodeNext());
}

}  // namespace
}  // namespace vz::test
#endif
