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
}

}  // namespace
}  // namespace vz::test
