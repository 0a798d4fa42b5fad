// The played track on the device's output: what reaches it, the bounded
// queue, the restart rule, and a device that cannot be opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "decoder/bink.h"
#include "decoder/bink_handle.h"
#include "decoder/bink_sound.h"
#include "decoder/bink_tap.h"
#include "platform/audio/audio_output.h"
#include "platform/log.h"
#include "tests/decoder/support.h"
#include "tests/support/eventually.h"

namespace vz::test {
namespace {

class SoundTest : public RecordedSoundTest {};

void decodeFrames(Player& p, int count) {
  for (int i = 0; i < count; ++i) {
    p.decodeNext();
    Advance_Bink_frame(p.bink);
  }
}

TEST_F(SoundTest, TrackReachesTheOutputInOrderAndTheQueueStaysBounded) {
  REQUIRE_FIXTURE(path, "v1d.bik");
  const auto ref = ffmpegDecode(path);
  {
    Player p(Open_Bink_video(path.c_str(), BINK_OPEN_NO_EFFECT_19));
    ASSERT_TRUE(p);
    ASSERT_EQ(1u, recorder_->streamCount());
    EXPECT_EQ(44100, recorder_->record(0).rate);
    EXPECT_EQ(2, recorder_->record(0).channels);
    EXPECT_TRUE(recorder_->record(0).running);
    // Far faster than real time, and the device plays nothing.
    decodeFrames(p, 96);
    // "Bink Snd" fills the device up to its lead, and no further.
    const size_t lead = (44100 * 2 / 1000 + 1) * vz::bink::SoundChannel::kDeviceLeadMs;
    EXPECT_TRUE(eventually([&] { return recorder_->record(0).samples.size() + 2 >= lead; }));
    const auto rec = recorder_->record(0);
    EXPECT_GT(rec.samples.size(), 0u);
    EXPECT_LE(rec.samples.size(), lead);
    ASSERT_LE(rec.samples.size(), ref.sound.size());
    // One unbroken run of the track (what waited longest may have been dropped).
    EXPECT_NE(ref.sound.end(), std::search(ref.sound.begin(), ref.sound.end(), rec.samples.begin(), rec.samples.end()));
    Bink_play_summary s{};
    Get_Bink_summary(p.bink, &s);
    EXPECT_GT(s.SoundSkips, 0u);  // beyond two seconds, the oldest went
    EXPECT_EQ(0u, s.SoundRestarts);  // never dry, never late
    EXPECT_TRUE(vz::bink::soundThreadRunning());
    const auto names = threadNames();
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "Bink Snd"));
  }
  EXPECT_TRUE(recorder_->record(0).closed);
  EXPECT_FALSE(vz::bink::soundThreadRunning());  // no bit 6
}

TEST_F(SoundTest, DryOutputRestartsTheSound) {
  REQUIRE_FIXTURE(path, "mc2_24d.bik");
  recorder_->playInstantly = true;  // always run dry
  Player p(Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH));
  ASSERT_TRUE(p);
  EXPECT_EQ(1, recorder_->record(0).channels);
  for (int i = 0; i < 10; ++i) {
    p.decodeNext();
    // Let "Bink Snd" hand all of the frame's sound to the device, which plays it at once.
    ASSERT_TRUE(eventually([&] { return p.bink->internal->sound->dry(); }, std::chrono::seconds(5)));
    Advance_Bink_frame(p.bink);
  }
  Bink_play_summary s{};
  Get_Bink_summary(p.bink, &s);
  // Not on leaving frame 1; then on every advance.
  EXPECT_EQ(9u, s.SoundRestarts);
}

TEST_F(SoundTest, PicturesFallingBehindRestartTheSound) {
  REQUIRE_FIXTURE(path, "mc2_24d.bik");
  Player p(Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH));
  ASSERT_TRUE(p);
  decodeFrames(p, 2);
  Bink_play_summary s{};
  Get_Bink_summary(p.bink, &s);
  EXPECT_EQ(0u, s.SoundRestarts);
  // Two frames due (133 ms) against 950 ms passed: beyond the 725 ms limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(950));
  decodeFrames(p, 1);
  Get_Bink_summary(p.bink, &s);
  EXPECT_EQ(1u, s.SoundRestarts);
  EXPECT_EQ(1, recorder_->record(0).clears);
}

TEST_F(SoundTest, OutputThatCannotOpenPlaysSilently) {
  REQUIRE_FIXTURE(path, "v1d.bik");
  recorder_->failOpen = true;
  const auto ref = ffmpegDecode(path);
  vz::LogCapture log;
  BINK* b = Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH);
  ASSERT_NE(nullptr, b);
  EXPECT_FALSE(vz::bink::playsSound(b));
  EXPECT_TRUE(log.contains("[Bink Cpp] the audio output cannot be opened; the video plays silently"));
  EXPECT_EQ(ref.frames, decodeAll(b));
  Close_Bink_video(b);
}

TEST_F(SoundTest, SilentTracksAreNotPlayed) {
  REQUIRE_FIXTURE(path, "scooter1.bik");
  BINK* b = Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH);
  ASSERT_NE(nullptr, b);
  EXPECT_FALSE(vz::bink::playsSound(b));
  EXPECT_EQ(0u, recorder_->streamCount());
  Close_Bink_video(b);
}

}  // namespace
}  // namespace vz::test
