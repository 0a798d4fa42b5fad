// The decoder interface on the real files: pictures and packets against
// FFmpeg's own demuxer and decoder, the plane records, the flags word, and
// files that must not open.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>

#include "decoder/bink.h"
#include "decoder/bink_file.h"
#include "decoder/bink_tap.h"
#include "platform/log.h"
#include "tests/decoder/support.h"

namespace vz::test {
namespace {

// Plays real Bink files through the decoder's public calls and holds each result against what
// ffmpegDecode gives for the same file. A test opens a handle, steps it by decode, wait and
// advance, compares, and closes it, since a handle works on one frame at a time. Other tests skip
// the handle and call the parser and splitter below it, so a wrong picture can be told apart from
// a wrongly cut packet. The remaining tests pin down what the open reports in flags and log text,
// and what it refuses.
const char* const kFixtures[] = {"scooter1.bik", "mc2_24d.bik", "v1d.bik", "credits.bik", "tvrncove.bik"};

class InterfaceTest : public ::testing::Test {
 protected:
  // The decodes here name thread 0, and a decode call for a thread that was not started returns 0.
  // Starting it before every test is harmless: once it runs, the call just returns 0, so the
  // result is not checked.
  void SetUp() override { Start_Bink_decode_thread(0); }
};

TEST_F(InterfaceTest, EveryFrameMatchesFfmpegFromPathAndFromMemory) {
  REQUIRE_FIXTURE(any, "scooter1.bik");
  for (const char* name : kFixtures) {
    const std::string path = fixture(name);
    const Reference ref = ffmpegDecode(path);
    // With no reference frames the comparisons below could pass without having compared a picture.
    ASSERT_FALSE(ref.frames.empty()) << name;
    {
      BINK* b = Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH);
      ASSERT_NE(nullptr, b) << name;
      auto frames = decodeAll(b);
      ASSERT_EQ(ref.frames.size(), frames.size()) << name;
      // The sizes were asserted equal first, so the index stays inside both lists. Frames are
      // numbered from 1 in the message, as in the interface.
      for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(ref.frames[i], frames[i]) << name << " frame " << i + 1;
      Close_Bink_video(b);
    }
    const auto image = readBytes(path);
    BINK* b = Open_Bink_video_image(image.data(), image.size(), BINK_OPEN_ASSET_IMAGE);
    ASSERT_NE(nullptr, b) << name;
    EXPECT_EQ(ref.frames, decodeAll(b)) << name << " from memory";
    Close_Bink_video(b);
  }
}

TEST_F(InterfaceTest, OwnPacketSplitMatchesTheDemuxer) {
  REQUIRE_FIXTURE(any, "scooter1.bik");
  for (const char* name : kFixtures) {
    const std::string path = fixture(name);
    const auto ref = ffmpegDecode(path);
    const auto image = readBytes(path);
    std::string error;
    auto info = vz::bink::parseImage(image.data(), image.size(), &error);
    ASSERT_TRUE(info) << error;
    // Must hold before the loop, which indexes the reference packets by n - 1 up to frameCount.
    ASSERT_EQ(info->frameCount, ref.videoPackets.size()) << name;
    std::vector<vz::bink::Bytes> sound;
    vz::bink::Bytes video;
    for (uint32_t n = 1; n <= info->frameCount; ++n) {
      // frameStart and frameEnd take frame numbers from 1 and give offsets from the start of the
      // image, so their difference is the frame's whole size, sound packets included.
      const uint8_t* at = image.data() + info->frameStart(n);
      ASSERT_TRUE(vz::bink::splitFrame(*info, at, info->frameEnd(n) - info->frameStart(n), &sound, &video));
      EXPECT_EQ(ref.videoPackets[n - 1], std::vector<uint8_t>(video.data, video.data + video.size)) << name << " " << n;
      std::vector<uint8_t> ours;
      // Only the first track is compared. With no track, or a packet under 4 bytes, ours stays
      // empty and must meet an empty reference entry for that frame.
      if (!sound.empty() && sound[0].size >= 4) ours.assign(sound[0].data, sound[0].data + sound[0].size);
      EXPECT_EQ(ref.soundPackets[n - 1], ours) << name << " sound " << n;
    }
  }
}

TEST_F(InterfaceTest, SoundMatchesFfmpeg) {
  REQUIRE_FIXTURE(any, "v1d.bik");
  for (const char* name : {"mc2_24d.bik", "v1d.bik"}) {
    const std::string path = fixture(name);
    const auto ref = ffmpegDecode(path);
    BINK* b = Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH);
    ASSERT_NE(nullptr, b);
    std::vector<int16_t> got;
    int channels = 0;
    // Set before the first decode so that frame 1's sound is caught too. The count n is in 16-bit
    // values over all channels, not in sample pairs, so s + n is the end of the block.
    vz::bink::setSoundTap(b, [&](const int16_t* s, size_t n, int, int ch) {
      got.insert(got.end(), s, s + n);
      channels = ch;
    });
    decodeAll(b);
    Close_Bink_video(b);
    EXPECT_EQ(std::string(name) == "v1d.bik" ? 2 : 1, channels);
    ASSERT_EQ(ref.sound.size(), got.size()) << name;
    EXPECT_TRUE(ref.sound == got) << name;
  }
}

TEST_F(InterfaceTest, BufferInfoDescribesTwoAlignedPlaneSets) {
  REQUIRE_FIXTURE(path, "scooter1.bik");
  BINK* b = Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(76u, b->Width);
  EXPECT_EQ(53u, b->Height);
  EXPECT_EQ(60u, b->Frames);
  EXPECT_EQ(1u, b->FrameNum);
  EXPECT_EQ(15u, b->FrameRate);
  EXPECT_EQ(1u, b->FrameRateDiv);
  BINKFRAMEBUFFERS buf{};
  Get_Bink_buffer_info(b, &buf);
  EXPECT_EQ(2, buf.TotalFrames);
  // The expected sizes fit rounding up to 8: 76 x 53 gives 80 x 56 for luma, and half of that, 40
  // x 28, gives 40 x 32 for chroma. The pitches below fit rounding the width up to 16: 80 stays
  // 80, 40 becomes 48.
  EXPECT_EQ(80u, buf.YABufferWidth);
  EXPECT_EQ(56u, buf.YABufferHeight);
  EXPECT_EQ(40u, buf.cRcBBufferWidth);
  EXPECT_EQ(32u, buf.cRcBBufferHeight);
  EXPECT_EQ(0u, buf.FrameNum);
  for (const BINKFRAMEPLANESET& s : buf.Frames) {
    EXPECT_EQ(80u, s.YPlane.BufferPitch);
    EXPECT_EQ(48u, s.cRPlane.BufferPitch);
    EXPECT_EQ(48u, s.cBPlane.BufferPitch);
    for (const BINKPLANE* p : {&s.YPlane, &s.cRPlane, &s.cBPlane}) {
      EXPECT_EQ(1, p->Allocate);
      EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p->Buffer) % 32);
    }
    EXPECT_EQ(0, s.APlane.Allocate);
    EXPECT_EQ(nullptr, s.APlane.Buffer);
  }
  EXPECT_NE(buf.Frames[0].YPlane.Buffer, buf.Frames[1].YPlane.Buffer);
  // Null arguments do nothing.
  Get_Bink_buffer_info(nullptr, &buf);
  Get_Bink_buffer_info(b, nullptr);
  Register_Bink_buffers(b, nullptr);

  // The registered record's FrameNum flips with each finished frame.
  Register_Bink_buffers(b, &buf);
  const auto ref = ffmpegDecode(path);
  for (uint32_t n = 1; n <= 4; ++n) {
    // The order matters: the record and LastFrameNum are read after the wait and before the
    // advance. Without the advance the next decode call would return 0, because the current frame
    // is already finished.
    ASSERT_EQ(1, Decode_Bink_frame_async(b, 0, 0));
    ASSERT_EQ(1, Wait_Bink_decode(b, -1));
    // Starting from 0, the value runs 1, 0, 1, 0 over the four frames.
    EXPECT_EQ(n % 2, buf.FrameNum) << "after frame " << n;
    EXPECT_EQ(ref.frames[n - 1], visible(buf, 76, 53)) << "frame " << n;
    EXPECT_EQ(n, b->LastFrameNum);
    Advance_Bink_frame(b);
  }
  Close_Bink_video(b);
}

TEST_F(InterfaceTest, RecordNotNamingTheHandlesPlanesIsIgnored) {
  REQUIRE_FIXTURE(path, "scooter1.bik");
  BINK* b = Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH);
  ASSERT_NE(nullptr, b);
  std::vector<uint8_t> foreign(100);
  BINKFRAMEBUFFERS buf{};
  Get_Bink_buffer_info(b, &buf);
  BINKFRAMEBUFFERS bad = buf;
  // One wrong pointer, in the second set only, is enough for the whole record to be turned down.
  bad.Frames[1].YPlane.Buffer = foreign.data();
  vz::LogCapture log;
  Register_Bink_buffers(b, &bad);
  EXPECT_TRUE(log.containsPrefix("[Bink Cpp] Register_Bink_buffers"));
  // The handle still decodes after the refusal, with no record registered.
  ASSERT_EQ(1, Decode_Bink_frame_async(b, 0, 0));
  ASSERT_EQ(1, Wait_Bink_decode(b, -1));
  EXPECT_EQ(0u, bad.FrameNum);  // not the decoder's record
  // The vector is far smaller than a luma plane of 80 x 56 bytes, so a decoder that took this
  // pointer would write past its end.
  EXPECT_EQ(std::vector<uint8_t>(100, 0), foreign);
  Close_Bink_video(b);
}

TEST_F(InterfaceTest, FlagsWordFromOpenFlagsFileAndSource) {
  REQUIRE_FIXTURE(small, "scooter1.bik");
  const std::string streamed = fixture("credits.bik");
  struct Case {
    std::string what;
    uint32_t flags;
  };
  BINK* b = Open_Bink_video(small.c_str(), BINK_OPEN_FILE_PATH);
  ASSERT_NE(nullptr, b);
  // A small file is read whole: all in memory (bit 27) and read whole (bit 29).
  EXPECT_EQ(BINK_OPEN_FILE_PATH | BINK_FLAG_ALL_IN_MEMORY | BINK_FLAG_READ_WHOLE, b->OpenFlags);
  Close_Bink_video(b);
  b = Open_Bink_video(streamed.c_str(), BINK_OPEN_FILE_PATH);
  ASSERT_NE(nullptr, b);
  // A streamed file gains neither memory bit; the word stays as it was passed.
  EXPECT_EQ(BINK_OPEN_FILE_PATH, b->OpenFlags);
  Close_Bink_video(b);
  const auto image = readBytes(small);
  // With the asset flag the path argument is really a pointer to the image. No length goes with
  // it, so the extent has to come from the image itself.
  b = Open_Bink_video(reinterpret_cast<const char*>(image.data()), BINK_OPEN_ASSET_IMAGE);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(BINK_OPEN_ASSET_IMAGE | BINK_FLAG_ALL_IN_MEMORY, b->OpenFlags);
  Close_Bink_video(b);
  // The open's alpha bit goes when the file has no alpha plane.
  b = Open_Bink_video_image(image.data(), image.size(), BINK_OPEN_ASSET_IMAGE | BINK_OPEN_ALPHA);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(BINK_OPEN_ASSET_IMAGE | BINK_FLAG_ALL_IN_MEMORY, b->OpenFlags);
  // An open's own scaling mode overrides the file's.
  Close_Bink_video(b);
  // Mode 4 doubles both sides: 76 x 53 is reported as 152 x 106, and the mode stays in OpenFlags.
  b = Open_Bink_video_image(image.data(), image.size(), BINK_OPEN_ASSET_IMAGE | (4u << BINK_OPEN_SCALE_SHIFT));
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(BINK_OPEN_ASSET_IMAGE | BINK_FLAG_ALL_IN_MEMORY | (4u << BINK_OPEN_SCALE_SHIFT), b->OpenFlags);
  EXPECT_EQ(152u, b->Width);
  EXPECT_EQ(106u, b->Height);
  Close_Bink_video(b);
}

TEST_F(InterfaceTest, DamagedImagesDoNotOpen) {
  REQUIRE_FIXTURE(path, "v1d.bik");
  const auto image = readBytes(path);
  // Cut at: inside the header, inside the track tables, inside the index,
  // inside frame 1.
  std::string error;
  const auto info = vz::bink::parseImage(image.data(), image.size(), &error);
  ASSERT_TRUE(info) << error;
  // One byte short of the end of frame 1, the longest cut that still leaves no whole frame.
  const size_t inFrame1 = info->frameEnd(1) - 1;
  for (size_t cut : {size_t(0), size_t(43), size_t(50), size_t(300), inFrame1}) {
    std::vector<uint8_t> part(image.begin(), image.begin() + cut);
    vz::LogCapture log;
    EXPECT_EQ(nullptr, Open_Bink_video_image(part.empty() ? nullptr : part.data(), part.size(), BINK_OPEN_ASSET_IMAGE)) << cut;
    EXPECT_TRUE(log.containsPrefix("[Bink Cpp] Open_Bink_video: memory image: ")) << cut;
  }
  TempDir dir;
  auto bad = image;
  // The fourth byte is the letter that tells the format's revisions apart.
  bad[3] = 'k';
  writeFile(dir.file("bad.bik"), bad);
  vz::LogCapture log;
  EXPECT_EQ(nullptr, Open_Bink_video(dir.file("bad.bik").c_str(), BINK_OPEN_FILE_PATH));
  EXPECT_TRUE(log.contains("[Bink Cpp] Open_Bink_video: " + dir.file("bad.bik") + ": magic is not BIKf, BIKg, BIKh or BIKi"));
  EXPECT_EQ(nullptr, Open_Bink_video(dir.file("missing.bik").c_str(), BINK_OPEN_FILE_PATH));
  EXPECT_TRUE(log.containsPrefix("[Bink Cpp] Open_Bink_video: " + dir.file("missing.bik") + ": cannot be opened"));
  // A file that ends before its first frame does.
  writeFile(dir.file("short.bik"), std::vector<uint8_t>(image.begin(), image.begin() + inFrame1));
  EXPECT_EQ(nullptr, Open_Bink_video(dir.file("short.bik").c_str(), BINK_OPEN_FILE_PATH));
  EXPECT_TRUE(log.contains("[Bink Cpp] Open_Bink_video: " + dir.file("short.bik") +
                           ": frame index points past the end of the file"));
  EXPECT_EQ(nullptr, Open_Bink_video(nullptr, BINK_OPEN_FILE_PATH));
}

// The process's peak resident memory, in kilobytes on Linux. It never falls, so a difference of
// two readings shows only growth beyond the earlier peak.
long peakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST_F(InterfaceTest, PictureTooLargeForTheDecoderIsRefusedBeforeAnyPlaneExists) {
  REQUIRE_FIXTURE(path, "v1d.bik");
  auto image = readBytes(path);
  // Within the header's limits; its planes would take about 3 GB.
  for (size_t at : {size_t(20), size_t(24)}) {
    const uint32_t v = 32767;
    // Overwrites the two words that the open then reports as the picture size. At 32767 x 32767 a
    // luma plane is about 1.07 GB, chroma adds half of that, and two sets make the total.
    std::memcpy(&image[at], &v, 4);
  }
  TempDir dir;
  writeFile(dir.file("huge.bik"), image);
  // Read after the image is loaded and written out, so that those buffers do not count as growth.
  const long before = peakRssKb();
  for (bool byPath : {false, true}) {
    vz::LogCapture log;
    BINK* b = byPath ? Open_Bink_video(dir.file("huge.bik").c_str(), BINK_OPEN_FILE_PATH)
                     : Open_Bink_video_image(image.data(), image.size(), BINK_OPEN_ASSET_IMAGE);
    EXPECT_EQ(nullptr, b);
    const std::string what = byPath ? dir.file("huge.bik") : "memory image";
    EXPECT_TRUE(log.contains("[Bink Cpp] Open_Bink_video: " + what + ": picture size 32767x32767 is invalid for the decoder"))
        << what;
  }
  EXPECT_LT(peakRssKb() - before, 256 * 1024) << "peak memory grew by " << (peakRssKb() - before) / 1024 << " MB";
  // The decoder's own bound, at 8192 wide: (8 x 8192 + 1024) x (height + 128) below 2^31.
  for (auto [height, fits] : {std::pair{32135u, true}, std::pair{32136u, false}, std::pair{0u, false}}) {
    // 8 x 8192 + 1024 is 66560. Times 32135 + 128 it gives 2147425280, just below 2147483648; one
    // more row gives 2147491840, which is over. Height 0 would pass that product and is refused
    // all the same.
    vz::bink::FileInfo info;
    info.width = 8192;
    info.height = height;
    std::string error;
    EXPECT_EQ(fits, vz::bink::pictureSizeFits(info, &error)) << height;
    // The error text is filled exactly when the size is refused.
    EXPECT_EQ(fits, error.empty()) << error;
  }
}

TEST_F(InterfaceTest, FrameThatDoesNotSplitKeepsThePictureAndPlayGoesOn) {
  REQUIRE_FIXTURE(path, "mc2_24d.bik");
  auto image = readBytes(path);
  std::string error;
  auto info = vz::bink::parseImage(image.data(), image.size(), &error);
  ASSERT_TRUE(info);
  // Frame 3's sound length word runs past the frame.
  const uint32_t at = info->frameStart(3);
  // The length word is little-endian, so this is its highest byte: the length becomes at least
  // 0x7f000000, over two billion bytes.
  image[at + 3] = 0x7f;
  // Decoded from the undamaged file on disk; only the copy in memory was changed.
  const auto ref = ffmpegDecode(path);
  BINK* b = Open_Bink_video_image(image.data(), image.size(), BINK_OPEN_ASSET_IMAGE);
  ASSERT_NE(nullptr, b);
  Player p(b);
  EXPECT_EQ(ref.frames[0], p.decodeNext());
  Advance_Bink_frame(b);
  EXPECT_EQ(ref.frames[1], p.decodeNext());
  Advance_Bink_frame(b);
  vz::LogCapture log;
  // The wait succeeds and the frame counts as done, but the picture is still that of frame 2.
  EXPECT_EQ(ref.frames[1], p.decodeNext());
  EXPECT_TRUE(log.contains("[Bink Cpp] frame 3: sound packets run past the frame; keeping the last picture"));
  EXPECT_EQ(3u, b->LastFrameNum);
  // Frames 4 to 8 are only checked for being decoded. Their pictures can build on the lost frame
  // 3, so they need not match the reference.
  for (int i = 0; i < 5; ++i) {
    Advance_Bink_frame(b);
    ASSERT_EQ(1, Decode_Bink_frame_async(b, 0, 0));
    ASSERT_EQ(1, Wait_Bink_decode(b, -1));
  }
  EXPECT_EQ(0u, b->ReadError);
  EXPECT_EQ(8u, b->LastFrameNum);
}

}  // namespace
}  // namespace vz::test
