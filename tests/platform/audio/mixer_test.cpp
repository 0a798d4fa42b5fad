// The sound engine: streams of their own rates mixed on one device.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/audio/mixer.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace vz::test {
namespace {

using audio::Device;
using audio::Mixer;

// A device the test pulls by hand.
class HandDevice : public Device {
 public:
  explicit HandDevice(Render* out) : out_(out) {}
  bool start(Render render, int* rate, int* channels) override {
    *out_ = std::move(render);
    (void)rate;
    (void)channels;
    return true;
  }
  double latency() const override { return 0.010; }

 private:
  Render* out_;
};

std::vector<int16_t> pull(Device::Render& render, size_t frames) {
  std::vector<int16_t> out(frames * 2);
  render(out.data(), frames);
  return out;
}

// Exact mixing at the device's format: the sum of the streams times their
// volumes, once the fade-in is over; played() and queued() count exactly;
// paused and cleared streams stop adding.
TEST(Mixer, MixesStreamsWithTheirVolumesAndCountsWhatWasPlayed) {
  Device::Render render;
  Mixer mixer(std::make_unique<HandDevice>(&render), 48000, 2);
  auto a = mixer.open(48000, 2);
  auto b = mixer.open(48000, 2);
  ASSERT_TRUE(a && b && render);
  EXPECT_EQ(mixer.deviceRate(), 48000);
  std::vector<int16_t> sa(2 * 4800), sb(2 * 4800);
  for (size_t i = 0; i < sa.size(); ++i) {
    sa[i] = int16_t(1000 + int(i % 7));
    sb[i] = int16_t(-300 - int(i % 5));
  }
  ASSERT_TRUE(a->queue(sa.data(), sa.size()));
  ASSERT_TRUE(b->queue(sb.data(), sb.size()));
  b->setVolume(0.5f);
  EXPECT_EQ(a->queued(), sa.size());
  EXPECT_EQ(pull(render, 100), std::vector<int16_t>(200, 0)) << "streams open paused";
  a->resume();
  b->resume();
  pull(render, 1000);  // past the fade-in
  const std::vector<int16_t> mix = pull(render, 1000);
  for (size_t i = 0; i < mix.size(); ++i) {
    const size_t at = 2000 + i;
    ASSERT_EQ(mix[i], int16_t(sa[at] + std::lrint(sb[at] * 0.5f))) << "sample " << i;
  }
  EXPECT_EQ(a->played(), 2000u);
  EXPECT_EQ(a->queued(), sa.size() - 4000);
  a->pause();
  pull(render, 1000);
  EXPECT_EQ(a->played(), 2000u) << "a paused stream is not played";
  EXPECT_EQ(b->played(), 3000u);
  b->clear();
  EXPECT_EQ(b->queued(), 0u);
  EXPECT_EQ(pull(render, 50), std::vector<int16_t>(100, 0));
  EXPECT_EQ(b->played(), 3000u) << "what clear() dropped was never played";

  // The heard position: what was played less the device's latency.
  const std::optional<double> heard = b->heardSeconds();
  ASSERT_TRUE(heard);
  EXPECT_NEAR(*heard, 3000.0 / 48000 - 0.010, 1e-6);
}

// Two tones of different rates and channel counts through the WAV backend:
// both in the file at their levels, and neither end of either clicks.
TEST(Mixer, TwoTonesThroughTheWavBackendAreBothThereWithoutClicks) {
  TempDir dir;
  {
    auto out = audio::makeWavOutput(dir.path());
    auto a = out->open(44100, 1);
    auto b = out->open(22050, 2);
    ASSERT_TRUE(a && b);
    // Cosines: both start (and stop) away from zero, a click if nothing fades.
    std::vector<int16_t> ta(44100 * 3 / 10), tb(2 * 22050 / 5);
    for (size_t i = 0; i < ta.size(); ++i) ta[i] = int16_t(std::lrint(8000 * std::cos(2 * M_PI * 440 * double(i) / 44100)));
    for (size_t i = 0; i < tb.size() / 2; ++i)
      tb[2 * i] = tb[2 * i + 1] = int16_t(std::lrint(4000 * std::cos(2 * M_PI * 1000 * double(i) / 22050)));
    ASSERT_TRUE(a->queue(ta.data(), ta.size()));
    a->resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(b->queue(tb.data(), tb.size()));
    b->resume();
    EXPECT_TRUE(eventually([&] { return !a->queued() && !b->queued(); }, std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(a->played(), ta.size());
  }
  std::ifstream in(dir.path() / "sound.wav", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 44u + 4 * 48000 / 4);
  std::vector<double> left;
  for (size_t i = 44; i + 3 < bytes.size(); i += 4)
    left.push_back(int16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));

  // The steepest a sum of the two tones can change from one sample to the next.
  const double slope = 2 * M_PI * (440 * 8000 + 1000 * 4000) / 48000.0;
  double steepest = 0;
  for (size_t i = 1; i < left.size(); ++i) steepest = std::max(steepest, std::abs(left[i] - left[i - 1]));
  EXPECT_LT(steepest, slope * 1.2) << "a click where a stream starts or ends";

  // Both tones at their levels where they sound together (Goertzel).
  size_t firstLoud = 0;
  while (firstLoud < left.size() && std::abs(left[firstLoud]) < 100) ++firstLoud;
  const size_t from = firstLoud + 48000 / 10, n = 48000 / 10;  // 100-200 ms in: both play
  ASSERT_LT(from + n, left.size());
  auto level = [&](double hz) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
      re += left[from + i] * std::cos(2 * M_PI * hz * double(i) / 48000);
      im += left[from + i] * std::sin(2 * M_PI * hz * double(i) / 48000);
    }
    return 2 * std::hypot(re, im) / double(n);
  };
  EXPECT_NEAR(level(440), 8000, 250);
  EXPECT_NEAR(level(1000), 4000, 150);
  EXPECT_LT(level(700), 100) << "something besides the two tones";
}

}  // namespace
}  // namespace vz::test
