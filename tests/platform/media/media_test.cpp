// The audio player: mp3 decoding through FFmpeg and playback on the audio output.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/audio/audio_output.h"
#include "platform/log.h"
#include "platform/media/audio_player.h"
#include "platform/media/sound_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/eventually.h"

namespace fs = std::filesystem;
using vz::media::AudioPlayer;

namespace vz::test {
namespace {

// A 440 Hz tone of `seconds`, made by FFmpeg's own mp3 encoder.
fs::path makeMp3(const fs::path& dir, const std::string& name, double seconds, int channels) {
  // Returns an empty path when the command fails, which the fixture turns into a skip. The single
  // quotes keep a name with spaces, such as the suite's own, one shell argument, and -y overwrites
  // without asking.
  fs::path out = dir / name;
  std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
                    std::to_string(seconds) + " -ac " + std::to_string(channels) + " '" + out.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  return out;
}

// Sign changes per second of channel 0.
double crossingsPerSecond(const vz::media::PcmSound& s) {
  // Steps through the interleaved samples by the channel count, so only channel 0 is read. Zero
  // counts as positive, so a wave touching zero between a negative and a positive sample adds one
  // crossing, not two.
  int crossings = 0;
  for (size_t i = 1; i < s.frames(); ++i) {
    int16_t a = s.samples[(i - 1) * s.channels], b = s.samples[i * s.channels];
    if ((a < 0) != (b < 0)) ++crossings;
  }
  return crossings / (double(s.frames()) / s.sampleRate);
}

// Shares one encoded file across the suite, while the temporary directory and the recording output
// are new for each test. SetUp installs that output before the test body and TearDown takes it out
// again, so stream numbers start afresh in each test.
class MediaTest : public ::testing::Test {
 protected:
  // One mp3 for the suite: the ffmpeg command takes a few hundred ms to start.
  static void SetUpTestSuite() {
    suiteDir_ = new TempDir;
    suiteMp3_ = new fs::path(makeMp3(suiteDir_->path(), "intro to MENU.mp3", 0.5, 1));
  }
  static void TearDownTestSuite() {
    delete suiteMp3_;
    delete suiteDir_;
  }
  void SetUp() override {
    mp3_ = *suiteMp3_;
    // Skipping here leaves the output uninstalled and the test body unrun; TearDown still runs,
    // and its null only asks for the default output.
    if (mp3_.empty()) GTEST_SKIP() << "the ffmpeg command cannot make an mp3 here";
    vz::audio::setOutput(recording_);
  }
  void TearDown() override { vz::audio::setOutput(nullptr); }

  static inline TempDir* suiteDir_ = nullptr;
  static inline fs::path* suiteMp3_ = nullptr;
  TempDir dir_;
  fs::path mp3_;
  std::shared_ptr<vz::audio::RecordingOutput> recording_ = std::make_shared<vz::audio::RecordingOutput>();
};

TEST_F(MediaTest, DecodesAnMp3ToItsToneAndLength) {
  auto sound = vz::media::decodeSoundFile(mp3_.string());
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->sampleRate, 44100);
  EXPECT_EQ(sound->channels, 1);
  // An mp3 holds whole frames of 1152 samples, about 0.026 s at this rate, so the length is not
  // exact; 0.06 s leaves room for two frames.
  EXPECT_NEAR(double(sound->frames()) / 44100, 0.5, 0.06);
  EXPECT_NEAR(crossingsPerSecond(*sound), 880, 20);  // two sign changes per period
  auto stereo = vz::media::decodeSoundFile(makeMp3(dir_.path(), "s.mp3", 0.2, 2).string());
  ASSERT_TRUE(stereo);
  EXPECT_EQ(stereo->channels, 2);
}

TEST_F(MediaTest, FileUrlsMapToPaths) {
  // An empty path stands for a refusal: another scheme, a host other than localhost, a cut or
  // non-hex escape, or an escaped NUL, which would end the name early in a C string.
  struct Case {
    const char* url;
    const char* path;
  } cases[] = {
      {"file:///a/intro%20to%20MENU.mp3", "/a/intro to MENU.mp3"},
      {"file://localhost/a/b.mp3", "/a/b.mp3"},
      {"/plain/path.mp3", "/plain/path.mp3"},
      {"http://example.com/a.mp3", ""},
      {"file:///a%2", ""},
      {"file:///a%zz", ""},
      {"file:///a%00b", ""},
      {"file://host/a.mp3", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(vz::media::pathFromFileUrl(c.url), c.path) << c.url;
}

TEST_F(MediaTest, MissingOrBrokenFilesGiveNoPlayerAndOneLogLine) {
  fs::path junk = dir_.path() / "junk.mp3";
  { std::FILE* f = std::fopen(junk.c_str(), "wb"); std::fputs("not a sound file at all", f); std::fclose(f); }
  for (const std::string& url : {std::string("file://") + (dir_.path() / "absent.mp3").string(),
                                 std::string("file://") + junk.string(), std::string("")}) {
    // Built anew for each URL, so the count of one line belongs to this URL alone.
    vz::LogCapture log;
    EXPECT_EQ(AudioPlayer::createWithContentsOfURL(url), nullptr) << url;
    EXPECT_EQ(log.lines().size(), 1u) << url;
  }
}

// Everything the player queued, once it has finished feeding `plays` copies.
std::vector<int16_t> playedSamples(vz::audio::RecordingOutput& out, AudioPlayer& p) {
  // The last stream is the one the latest play() opened, so this must be called before another
  // play().
  EXPECT_TRUE(eventually([&] { return !p.isPlaying(); }));
  return out.record(out.streamCount() - 1).samples;
}

TEST_F(MediaTest, PlaysOnceOrRepeatsAsAskedThenStops) {
  recording_->playInstantly = true;
  auto player = AudioPlayer::createWithContentsOfURL("file://" + mp3_.string());
  ASSERT_TRUE(player);
  EXPECT_EQ(player->sampleRate(), 44100);
  EXPECT_EQ(player->channels(), 1);
  // The player decodes as it plays; the whole file decoded at once is the reference.
  auto whole = vz::media::decodeSoundFile(mp3_.string());
  ASSERT_TRUE(whole);
  const std::vector<int16_t>& one = whole->samples;
  for (int loops : {0, 2}) {
    // The number is of repeats after the first pass: 0 gives one copy of the file and 2 gives
    // three, joined with no gap or extra samples.
    player->setNumberOfLoops(loops);
    ASSERT_TRUE(player->play());
    std::vector<int16_t> got = playedSamples(*recording_, *player);
    ASSERT_EQ(got.size(), one.size() * size_t(loops + 1)) << loops;
    for (int k = 0; k <= loops; ++k)
      EXPECT_TRUE(std::equal(one.begin(), one.end(), got.begin() + ptrdiff_t(one.size()) * k)) << loops << " " << k;
    EXPECT_EQ(recording_->record(recording_->streamCount() - 1).rate, 44100);
  }
}

TEST_F(MediaTest, StopDropsQueuedSoundAndEndlessLoopsRunUntilStopped) {
  // The recording output plays nothing unless told: the queue stays full.
  auto player = AudioPlayer::createWithContentsOfURL(mp3_.string());
  ASSERT_TRUE(player);
  player->setNumberOfLoops(-1);
  ASSERT_TRUE(player->play());
  // The feeder has queued sound (and the output cannot take more): it keeps playing.
  ASSERT_TRUE(eventually([&] { return recording_->streamCount() > 0 && !recording_->record(0).samples.empty(); }));
  EXPECT_TRUE(player->isPlaying());
  player->stop();
  EXPECT_FALSE(player->isPlaying());
  // stop() must have cleared the stream, since the sound queued above would otherwise still be
  // waiting to play.
  auto rec = recording_->record(0);
  EXPECT_GE(rec.clears, 1);
  EXPECT_GT(rec.resumes, 0);
  player->stop();  // twice is harmless
}

TEST_F(MediaTest, PlayFailsCleanlyWithoutAnOutput) {
  auto player = AudioPlayer::createWithContentsOfURL(mp3_.string());
  ASSERT_TRUE(player);
  // Set only after the player exists, since the output is opened by play() and not by creation.
  recording_->failOpen = true;
  vz::LogCapture log;
  EXPECT_FALSE(player->play());
  EXPECT_FALSE(player->isPlaying());
  EXPECT_TRUE(log.containsPrefix("[media] cannot open the audio output"));
}

}  // namespace
}  // namespace vz::test
