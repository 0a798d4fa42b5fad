// Stepping a handle: the rules of decode, wait, advance and seek, the
// threads, streaming through the read-ahead buffer, and a short read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <time.h>

#include "decoder/bink.h"
#include "decoder/bink_file.h"
#include "decoder/bink_source.h"
#include "decoder/bink_sound.h"
#include "decoder/bink_tap.h"
#include "decoder/bink_threads.h"
#include "platform/audio/audio_output.h"
#include "platform/log.h"
#include "tests/decoder/support.h"

namespace vz::test {
namespace {

bool hasThread(const std::string& name) {
  auto names = threadNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

class PlaybackTest : public RecordedSoundTest {};

TEST_F(PlaybackTest, DecodeThreadsStartOnceEach) {
  Start_Bink_decode_thread(0);
  EXPECT_EQ(0, Start_Bink_decode_thread(0));  // already started
  EXPECT_EQ(0, Start_Bink_decode_thread(8));
  EXPECT_EQ(0, Start_Bink_decode_thread(-1));
  EXPECT_TRUE(hasThread("BinkAsy0"));
  EXPECT_EQ(1, Start_Bink_decode_thread(3));
  EXPECT_TRUE(hasThread("BinkAsy3"));
}

TEST_F(PlaybackTest, OperationRules) {
  REQUIRE_FIXTURE(path, "scooter1.bik");
  const auto ref = ffmpegDecode(path);
  Player p(Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH));
  ASSERT_TRUE(p);
  BINK* b = p.bink;
  EXPECT_EQ(1, Wait_Bink_decode(b, 0));  // nothing pending
  EXPECT_EQ(1, Wait_Bink_decode(b, -1));
  EXPECT_EQ(0, Decode_Bink_frame_async(b, 9, 9));  // no such thread
  ASSERT_EQ(1, Decode_Bink_frame_async(b, 0, 0));
  EXPECT_EQ(0, Decode_Bink_frame_async(b, 0, 0));  // already pending
  Advance_Bink_frame(b);                            // ignored while pending
  Seek_Bink_frame(b, 20, 0);                        // likewise
  EXPECT_EQ(1u, b->FrameNum);
  EXPECT_EQ(1, Wait_Bink_decode(b, -1));
  EXPECT_EQ(0, Decode_Bink_frame_async(b, 0, 0));  // the current frame is finished
  EXPECT_EQ(ref.frames[0], p.picture());

  Seek_Bink_frame(b, 1000, 0);
  EXPECT_EQ(60u, b->FrameNum);
  EXPECT_EQ(59u, b->LastFrameNum);
  EXPECT_EQ(ref.frames[58], p.picture());  // the frames before were decoded here
  EXPECT_EQ(ref.frames[59], p.decodeNext());
  Advance_Bink_frame(b);
  EXPECT_EQ(1u, b->FrameNum);  // looped
  EXPECT_EQ(ref.frames[0], p.decodeNext());
  Advance_Bink_frame(b);
  Seek_Bink_frame(b, 0, 0);
  EXPECT_EQ(1u, b->FrameNum);
  EXPECT_EQ(ref.frames[0], p.decodeNext());
  const uint32_t last = b->LastFrameNum;
  Seek_Bink_frame(b, 1, 0);  // the current frame: nothing changes
  EXPECT_EQ(1u, b->FrameNum);
  EXPECT_EQ(last, b->LastFrameNum);
  // Backwards: from frame 1 up to the target again (one key frame).
  Seek_Bink_frame(b, 30, 0);
  Seek_Bink_frame(b, 12, 0);
  EXPECT_EQ(12u, b->FrameNum);
  EXPECT_EQ(ref.frames[11], p.decodeNext());
  // Null handles do nothing.
  EXPECT_EQ(0, Decode_Bink_frame_async(nullptr, 0, 0));
  EXPECT_EQ(1, Wait_Bink_decode(nullptr, 0));
  Advance_Bink_frame(nullptr);
  Seek_Bink_frame(nullptr, 3, 0);
  Close_Bink_video(nullptr);
  Bink_play_summary s{};
  Get_Bink_summary(nullptr, &s);
  Get_Bink_summary(b, &s);
  EXPECT_EQ(60u, s.TotalFrames);
  EXPECT_EQ(76u, s.Width);
  EXPECT_EQ(53u, s.Height);
}

TEST_F(PlaybackTest, WaitTimesOutWhileTheDecodeIsHeld) {
  REQUIRE_FIXTURE(path, "scooter1.bik");
  Player p(Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH));
  ASSERT_TRUE(p);
  std::promise<void> release;
  auto held = release.get_future().share();
  ASSERT_TRUE(vz::bink::postDecodeJob(0, [held] { held.wait(); }));
  ASSERT_EQ(1, Decode_Bink_frame_async(p.bink, 0, 0));
  EXPECT_EQ(0, Wait_Bink_decode(p.bink, 0));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(0, Wait_Bink_decode(p.bink, 1500));  // rounded up to 2 ms
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2));
  release.set_value();
  EXPECT_EQ(1, Wait_Bink_decode(p.bink, 5000000));
  EXPECT_EQ(1u, p.bink->LastFrameNum);
  EXPECT_EQ(1u, p.buffers.FrameNum);
}

TEST_F(PlaybackTest, WaitKeepsItsTimeOutAfterLongDecodes) {
  // After frames that take milliseconds, the time-out and the answers stay
  // the same.
  REQUIRE_FIXTURE(path, "credits.bik");
  const auto ref = ffmpegDecode(path);
  Player p(Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH));
  ASSERT_TRUE(p);
  for (int i = 0; i < 2; ++i) {
    p.decodeNext();
    Advance_Bink_frame(p.bink);
  }
  std::promise<void> release;
  auto held = release.get_future().share();
  ASSERT_TRUE(vz::bink::postDecodeJob(0, [held] { held.wait(); }));
  ASSERT_EQ(1, Decode_Bink_frame_async(p.bink, 0, 0));
  for (int32_t timeout : {1, 1500, 4000}) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, Wait_Bink_decode(p.bink, timeout)) << timeout;
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds((timeout + 999) / 1000 * 1000)) << timeout;
  }
  release.set_value();
  EXPECT_EQ(1, Wait_Bink_decode(p.bink, -1));
  EXPECT_EQ(3u, p.bink->LastFrameNum);
  EXPECT_EQ(ref.frames[2], p.picture());
}

// A caller waiting on a decode that runs long sleeps through the wait: its
// thread uses next to no CPU.
TEST_F(PlaybackTest, WaitOnALongDecodeSleepsInsteadOfSpinning) {
  REQUIRE_FIXTURE(path, "scooter1.bik");
  Player p(Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH));
  ASSERT_TRUE(p);
  for (int i = 0; i < 4; ++i) {  // short decodes of about the same length: predictable
    p.decodeNext();
    Advance_Bink_frame(p.bink);
  }
  auto threadCpu = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  for (int32_t timeout : {-1, 200000}) {
    std::promise<void> release;
    auto held = release.get_future().share();
    ASSERT_TRUE(vz::bink::postDecodeJob(0, [held] { held.wait(); }));
    ASSERT_EQ(1, Decode_Bink_frame_async(p.bink, 0, 0));
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      release.set_value();
    });
    const auto cpu0 = threadCpu();
    EXPECT_EQ(1, Wait_Bink_decode(p.bink, timeout)) << timeout;
    const auto used = threadCpu() - cpu0;
    releaser.join();
    EXPECT_LT(used, std::chrono::milliseconds(1)) << "timeout " << timeout;
    Advance_Bink_frame(p.bink);
  }
}

TEST_F(PlaybackTest, CloseWaitsForTheDecodeInFlight) {
  REQUIRE_FIXTURE(path, "credits.bik");
  std::promise<void> release;
  auto held = release.get_future().share();
  BINK* b = Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH);
  ASSERT_NE(nullptr, b);
  BINKFRAMEBUFFERS buf{};
  Get_Bink_buffer_info(b, &buf);
  Register_Bink_buffers(b, &buf);
  ASSERT_TRUE(vz::bink::postDecodeJob(0, [held] { held.wait(); }));
  ASSERT_EQ(1, Decode_Bink_frame_async(b, 0, 0));
  auto closer = std::async(std::launch::async, [b] { Close_Bink_video(b); });
  EXPECT_EQ(std::future_status::timeout, closer.wait_for(std::chrono::milliseconds(50)));
  release.set_value();
  closer.get();
}

TEST_F(PlaybackTest, StreamedFileUsesItsReadAheadBuffer) {
  REQUIRE_FIXTURE(path, "credits.bik");
  const auto ref = ffmpegDecode(path);
  BINK* b = Open_Bink_video(path.c_str(), BINK_OPEN_NO_EFFECT_19);  // without BINK_OPEN_KEEP_THREADS
  ASSERT_NE(nullptr, b);
  EXPECT_TRUE(hasThread("Bink IO"));
  EXPECT_EQ(ref.frames, decodeAll(b));
  Bink_play_summary s{};
  Get_Bink_summary(b, &s);
  const auto* info = vz::bink::fileInfo(b);
  EXPECT_EQ(std::max<uint64_t>(266240, info->largestWindow), s.TotalIOMemory);
  EXPECT_LE(s.HighestIOUsed, s.TotalIOMemory);
  EXPECT_GT(s.HighestIOUsed, 0u);
  Close_Bink_video(b);
  EXPECT_FALSE(vz::bink::ioThreadRunning());

  // Bit 6 keeps the thread for the next open.
  b = Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH);
  ASSERT_NE(nullptr, b);
  Close_Bink_video(b);
  EXPECT_TRUE(vz::bink::ioThreadRunning());
  EXPECT_TRUE(hasThread("Bink IO"));
}

TEST_F(PlaybackTest, SeeksAndLoopsOnAStreamedFile) {
  REQUIRE_FIXTURE(path, "tvrncove.bik");
  const auto ref = ffmpegDecode(path);
  Player p(Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH));
  ASSERT_TRUE(p);
  ASSERT_EQ(0u, p.bink->OpenFlags & BINK_FLAG_ALL_IN_MEMORY) << "streamed";
  ASSERT_EQ(64u, p.bink->Frames);
  EXPECT_EQ(ref.frames[0], p.decodeNext());
  // Forward past the ring's size, back to before the buffered data, to the
  // end, and round the loop to frame 1 without a seek.
  for (uint32_t target : {40u, 10u, 11u, 64u}) {
    Seek_Bink_frame(p.bink, target, 0);
    ASSERT_EQ(target, p.bink->FrameNum);
    EXPECT_EQ(ref.frames[target - 1], p.decodeNext()) << "seek to " << target;
  }
  Advance_Bink_frame(p.bink);
  EXPECT_EQ(ref.frames[0], p.decodeNext()) << "looped";
  Advance_Bink_frame(p.bink);
  EXPECT_EQ(ref.frames[1], p.decodeNext());
  EXPECT_EQ(0u, p.bink->ReadError);
}

TEST_F(PlaybackTest, ShortReadStopsTheHandleAndKeepsThePicture) {
  REQUIRE_FIXTURE(path, "credits.bik");
  TempDir dir;
  const std::string copy = dir.file("credits.bik");
  writeFile(copy, readBytes(path));
  const auto ref = ffmpegDecode(path);
  Player p(Open_Bink_video(copy.c_str(), BINK_OPEN_FILE_PATH));
  ASSERT_TRUE(p);
  ASSERT_EQ(0u, p.bink->OpenFlags & BINK_FLAG_ALL_IN_MEMORY) << "streamed";
  EXPECT_EQ(ref.frames[0], p.decodeNext());
  // The file loses its second half while it plays.
  ASSERT_EQ(0, truncate(copy.c_str(), 1200000));
  uint32_t decoded = 1;
  while (!p.bink->ReadError && decoded < 26) {
    Advance_Bink_frame(p.bink);
    if (!Decode_Bink_frame_async(p.bink, 0, 0)) break;
    Wait_Bink_decode(p.bink, -1);
    if (!p.bink->ReadError) ++decoded;
  }
  ASSERT_EQ(1u, p.bink->ReadError);
  EXPECT_LT(decoded, 26u);
  EXPECT_EQ(ref.frames[decoded - 1], p.picture());
  const uint32_t at = p.bink->FrameNum;
  EXPECT_EQ(0, Decode_Bink_frame_async(p.bink, 0, 0));
  Advance_Bink_frame(p.bink);
  Seek_Bink_frame(p.bink, 1, 0);
  EXPECT_EQ(at, p.bink->FrameNum);
}

// A file missing its last bytes plays the frames that are whole, as FFmpeg
// decodes them, and stops at the first frame past the end as at a short read.
TEST_F(PlaybackTest, FileCutShortPlaysItsWholeFramesThenStops) {
  REQUIRE_FIXTURE(v1d, "v1d.bik");
  REQUIRE_FIXTURE(credits, "credits.bik");
  struct Case {
    std::string fixture;
    size_t length;
    enum { Path, Memory } from;
    bool streamed;
  } cases[] = {
      {v1d, 386000, Case::Path, false},  // small: read whole at open
      {v1d, 386000, Case::Memory, false},
      {credits, 1200000, Case::Path, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    auto bytes = readBytes(c.fixture);
    bytes.resize(c.length);
    const std::string cut = dir.file("cut.bik");
    writeFile(cut, bytes);
    const auto ref = ffmpegDecode(cut);
    const uint32_t whole = uint32_t(ref.frames.size());
    SCOPED_TRACE(c.fixture + " cut to " + std::to_string(c.length) + (c.from == Case::Path ? " by path" : " in memory"));
    vz::LogCapture log;
    Player p(c.from == Case::Path ? Open_Bink_video(cut.c_str(), BINK_OPEN_FILE_PATH)
                                          : Open_Bink_video_image(bytes.data(), bytes.size(), BINK_OPEN_ASSET_IMAGE));
    ASSERT_TRUE(p);
    EXPECT_EQ(c.streamed, (p.bink->OpenFlags & BINK_FLAG_ALL_IN_MEMORY) == 0);
    const uint32_t frames = p.bink->Frames;
    ASSERT_LT(whole, frames) << "FFmpeg decodes the whole frames only";
    const std::string what = c.from == Case::Path ? cut : "memory image";
    EXPECT_EQ(1u, log.count("[Bink Cpp] Open_Bink_video: " + what + ": the file is cut short inside frame " +
                            std::to_string(whole + 1) + ": " + std::to_string(whole) + " of " +
                            std::to_string(frames) + " frames are whole"));
    for (uint32_t n = 1; n <= whole; ++n) {
      ASSERT_EQ(ref.frames[n - 1], p.decodeNext()) << "frame " << n;
      ASSERT_EQ(0u, p.bink->ReadError) << "frame " << n;
      Advance_Bink_frame(p.bink);
    }
    ASSERT_EQ(whole + 1, p.bink->FrameNum);
    ASSERT_EQ(1, Decode_Bink_frame_async(p.bink, 0, 0));
    ASSERT_EQ(1, Wait_Bink_decode(p.bink, -1));
    EXPECT_EQ(1u, p.bink->ReadError);
    EXPECT_EQ(whole, p.bink->LastFrameNum);
    EXPECT_EQ(ref.frames[whole - 1], p.picture()) << "the last picture stays";
    EXPECT_TRUE(log.contains("[Bink Cpp] frame " + std::to_string(whole + 1) +
                             " lies past the end of the file; decoding stops"));
    EXPECT_EQ(0, Decode_Bink_frame_async(p.bink, 0, 0));
  }
}

TEST_F(PlaybackTest, SeekWithSoundStartsOneSecondEarlierForTheSound) {
  REQUIRE_FIXTURE(path, "v1d.bik");
  const auto ref = ffmpegDecode(path);
  Player p(Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH));
  ASSERT_TRUE(p);
  ASSERT_TRUE(vz::bink::playsSound(p.bink));
  size_t samples = 0;
  vz::bink::setSoundTap(p.bink, [&](const int16_t*, size_t n, int, int) { samples += n; });
  p.decodeNext();
  // One key frame: start at frame 1, which is before the current frame's
  // successor, so decode forward from the current frame.
  Seek_Bink_frame(p.bink, 40, 0);
  EXPECT_EQ(40u, p.bink->FrameNum);
  EXPECT_EQ(ref.frames[39], p.decodeNext());
  // Back to 30: repositions at the key frame (frame 1) and plays sound from there.
  samples = 0;
  Seek_Bink_frame(p.bink, 30, 0);
  EXPECT_EQ(ref.frames[29], p.decodeNext());
  EXPECT_GT(samples, 0u);
  // Flags 3 only reposition: nothing is decoded on the calling thread.
  samples = 0;
  Seek_Bink_frame(p.bink, 50, 3);
  EXPECT_EQ(50u, p.bink->FrameNum);
  EXPECT_EQ(0u, samples);
  EXPECT_EQ(30u, p.bink->LastFrameNum);  // the frame current before the positioning
}

}  // namespace
}  // namespace vz::test
