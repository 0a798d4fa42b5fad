// The audio output seam: the recording backend tests rely on, and SDL2's
// output on its dummy driver.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/audio/audio_output.h"

namespace vz::test {
namespace {

TEST(AudioOutputTest, RecordingBackendKeepsWhatWasQueued) {
  vz::audio::RecordingOutput out;
  auto s = out.open(22050, 2);
  ASSERT_TRUE(s);
  const int16_t a[] = {1, -1, 2, -2};
  s->queue(a, 4);
  EXPECT_EQ(4u, s->queued());
  out.play(0, 2);
  EXPECT_EQ(2u, s->queued());
  s->clear();
  EXPECT_EQ(0u, s->queued());
  s->queue(a, 2);
  EXPECT_EQ(2u, s->queued());
  s->resume();
  s->pause();
  auto r = out.record(0);
  EXPECT_EQ((std::vector<int16_t>{1, -1, 2, -2, 1, -1}), r.samples);
  EXPECT_EQ(1, r.clears);
  EXPECT_FALSE(r.running);
  s.reset();
  EXPECT_TRUE(out.record(0).closed);
  out.failOpen = true;
  EXPECT_EQ(nullptr, out.open(22050, 2));
}

TEST(AudioOutputTest, SdlDummyDriverPlaysAtRealTime) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  auto out = vz::audio::makeSdlOutput();
  auto s = out->open(8000, 1);
  ASSERT_TRUE(s) << "SDL's dummy audio driver did not open";
  EXPECT_EQ(8000, s->rate());
  EXPECT_EQ(1, s->channels());
  std::vector<int16_t> second(8000, 100);
  ASSERT_TRUE(s->queue(second.data(), second.size()));
  EXPECT_EQ(8000u, s->queued());  // paused: nothing played
  s->clear();
  EXPECT_EQ(0u, s->queued());
  EXPECT_EQ(nullptr, out->open(0, 1));
  EXPECT_EQ(nullptr, out->open(8000, 0));
  s.reset();
  out.reset();
  vz::audio::waitForSdlCloses();  // SDL's audio thread joined before the exit
}

// A device closes on a closer thread: an open that follows a close at once
// gets a working device, though the dummy driver has only one (opens wait for
// closes under way), from the closing thread or another.
TEST(AudioOutputTest, SdlReopensAtOnceAfterAClose) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::vector<int16_t> samples(256, 7);
  // An output holds its device until it goes: each call opens one and closes it.
  auto openAndQueue = [&] {
    auto out = vz::audio::makeSdlOutput();
    auto s = out->open(44100, 2);  // short buffers: each close takes ~70 ms
    return s && s->queue(samples.data(), samples.size()) && s->queued() == samples.size();
  };
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(openAndQueue()) << "open " << i;
  std::vector<std::thread> threads;
  std::atomic<int> opened{0};
  for (int t = 0; t < 3; ++t) {
    // One after another: the dummy driver refuses a second device while one is open.
    threads.emplace_back([&] { opened += openAndQueue() ? 1 : 0; });
    threads.back().join();
  }
  EXPECT_EQ(3, opened.load());
  vz::audio::waitForSdlCloses();
}
}  // namespace
}  // namespace vz::test
