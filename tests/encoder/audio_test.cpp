// Sound tracks of encoder-made files against FFmpeg's Bink audio decoders.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/encoder/ffmpeg_reference.h"

using namespace binkenc;

namespace {

// Power of one channel at a frequency (Goertzel), normalised to the
// mean square of a full-period sinusoid of amplitude 1 being 0.5.
double powerAt(const std::vector<float>& s, uint32_t channels, uint32_t ch, double hz, double rate) {
  const double w = 2 * M_PI * hz / rate;
  double re = 0, im = 0;
  size_t n = 0;
  for (size_t i = ch; i < s.size(); i += channels, ++n) {
    re += s[i] * std::cos(w * double(n));
    im += s[i] * std::sin(w * double(n));
  }
  return 2 * (re * re + im * im) / (double(n) * double(n));
}

double meanSquare(const std::vector<float>& s, uint32_t channels, uint32_t ch) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = ch; i < s.size(); i += channels, ++n) sum += double(s[i]) * s[i];
  return n ? sum / double(n) : 0;
}

struct Case {
  AudioCoding coding;
  bool bit31;
  uint32_t channels;
  uint32_t rate;
  double toneHz;
};

class Track : public ::testing::TestWithParam<Case> {};

TEST_P(Track, DecodesInFFmpeg) {
  const Case c = GetParam();
  Options o;
  o.width = 16;
  o.height = 16;
  o.fpsNum = 25;
  SoundTrack t;
  t.sampleRate = c.rate;
  t.channels = c.channels;
  t.coding = c.coding;
  t.bit31 = c.bit31;
  t.toneHz = c.toneHz;
  o.tracks = {t};
  const Result r = encode(o, std::vector<Frame>(50, makeFrame(16, 16, false)));
  ASSERT_TRUE(r.ok) << r.error;
  const auto a = enctest::decodeAudio(r.bytes, 0);
  EXPECT_EQ(a.errors, 0);
  ASSERT_EQ(a.channels, c.channels);
  ASSERT_EQ(r.audio.size(), 1u);
  const TrackResult& info = r.audio[0];
  EXPECT_EQ(a.samples.size(), size_t(info.blocks) * info.samplesPerBlock * c.channels);
  EXPECT_EQ(a.declaredBytes, a.samples.size() * 2);
  EXPECT_GE(a.samples.size() / c.channels, size_t(2 * c.rate)) << "two seconds of sound";
  for (uint32_t ch = 0; ch < c.channels; ++ch) {
    const double ms = meanSquare(a.samples, c.channels, ch);
    const double p = powerAt(a.samples, c.channels, ch, info.toneHz, c.rate);
    const double off = powerAt(a.samples, c.channels, ch, info.toneHz * 1.5 + 50, c.rate);
    std::printf("ch %u tone %.1f ms %.6f at %.6f off %.6f\n", ch, info.toneHz, ms, p, off);
  }
}

INSTANTIATE_TEST_SUITE_P(Codings, Track,
                         ::testing::Values(Case{AudioCoding::Dct, false, 1, 44100, 1000},
                                           Case{AudioCoding::Dct, false, 2, 22050, 440},
                                           Case{AudioCoding::Rdft, false, 1, 44100, 1000},
                                           Case{AudioCoding::Rdft, false, 2, 44100, 440},
                                           Case{AudioCoding::Rdft, true, 2, 48000, 1000},
                                           Case{AudioCoding::Dct, false, 1, 11025, 0}));

}  // namespace
