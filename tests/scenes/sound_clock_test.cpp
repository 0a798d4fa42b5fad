// The picture slaved to the sound clock: a scene with sound on a device that
// plays slower or faster than nominal (the recording output's own clock)
// stays within a frame of its sound, at the device's pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "host/pacer.h"
#include "platform/audio/sync.h"
#include "tests/scenes/scene_helpers.h"
#include "tools/binkenc/binkenc.h"

namespace vz::test {
namespace {

TEST(SoundClock, ThePictureStaysWithinAFrameOfADeviceSlowerOrFasterThanNominal) {
  constexpr double kFps = 25;
  for (double speed : {0.85, 1.15}) {
    SCOPED_TRACE(speed);
    auto w = World::started();
    ASSERT_TRUE(w);
    w->fakes().audio->consumeSpeed = speed;
    binkenc::DemoParams d;
    d.width = 64;
    d.height = 36;
    d.frames = 60;
    binkenc::Result scene = binkenc::demoScene(d);
    ASSERT_TRUE(scene.ok) << scene.error;
    w->addAsset("scene", scene.bytes);
    w->call("initBink");
    ASSERT_TRUE(w->loadVideo("scene"));

    host::Pacer pacer(kFps);
    uint64_t i = 0;
    w->host()->setPresentGate([&] { pacer.waitForFrame(i); });
    int followed = 0, beyondAFrame = 0;
    std::vector<double> shown;  // when each picture from the sixth on was presented
    for (i = 0; i < 50; ++i) {
      ASSERT_TRUE(w->host()->frame(i == 0 ? 0 : 1 / kFps, [&] { return w->nextFrame(); }));
      if (i >= 5) shown.push_back(w->host()->lastPresentTime());
      const std::optional<double> lead = audio::pictureLead();
      if (!lead) continue;
      ++followed;
      if (i >= 5 && std::abs(*lead) >= 1 / kFps) ++beyondAFrame;  // once the sound's clock is known
    }
    // The time 44 pictures take, as the median over every run of 22 pictures:
    // the one or two a loaded machine may make late move a few runs, not it.
    std::vector<double> took44;
    for (size_t k = 0; k + 22 < shown.size(); ++k) took44.push_back(2 * (shown[k + 22] - shown[k]));
    std::nth_element(took44.begin(), took44.begin() + took44.size() / 2, took44.end());
    const double took = took44[took44.size() / 2];
    w->host()->setPresentGate({});
    EXPECT_GE(followed, 45) << "the pacing did not follow the sound";
    // A drifting picture is soon frames away; a loaded machine may make one or two late.
    EXPECT_LE(beyondAFrame, 2) << "the picture is more than a frame from the sound";
    EXPECT_NEAR(took, 44 / kFps / speed, 0.12) << "the pictures did not go at the device's pace";
  }
}

}  // namespace
}  // namespace vz::test
