// Sound tracks of encoder-made files against FFmpeg's Bink audio decoders.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/encoder/ffmpeg_reference.h"

using namespace binkenc;

namespace vz::test {
namespace {

// Mean power of one channel at a frequency, over windows of one audio block
// each (every block restarts the tone's phase). A sinusoid of amplitude A
// gives about A * A / 2, like its mean square.
double powerAt(const std::vector<float>& s, uint32_t channels, uint32_t ch, double hz, double rate,
               uint32_t window) {
  // The tone's phase step in radians per sample.
  const double w = 2 * M_PI * hz / rate;
  const size_t frames = s.size() / channels;
  double total = 0;
  size_t windows = 0;
  // Only whole windows count; a shorter rest at the end is left out.
  for (size_t start = 0; start + window <= frames; start += window, ++windows) {
    double re = 0, im = 0;
    for (size_t n = 0; n < window; ++n) {
      const double v = s[(start + n) * channels + ch];
      re += v * std::cos(w * double(n));
      im += v * std::sin(w * double(n));
    }
    // Correlating with both cosine and sine makes the phase irrelevant. For whole cycles of
    // amplitude A the pair has length A * window / 2, so twice its square over window squared is A
    // * A / 2: amplitude 0.5 gives 0.125.
    total += 2 * (re * re + im * im) / (double(window) * double(window));
  }
  return windows ? total / double(windows) : 0;
}

double meanSquare(const std::vector<float>& s, uint32_t channels, uint32_t ch) {
  double sum = 0;
  size_t n = 0;
  // Samples are interleaved: channel 1 of a stereo track is read at 1, 3, 5 and so on.
  for (size_t i = ch; i < s.size(); i += channels, ++n) sum += double(s[i]) * s[i];
  return n ? sum / double(n) : 0;
}

// One encoder setting to try. A toneHz of 0 asks for a silent track, which is still present in the
// file.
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
  // The tiny pictures only carry the sound: 50 frames at 25 a second give the two seconds checked
  // below.
  const Result r = encode(o, std::vector<Frame>(50, makeFrame(16, 16, false)));
  ASSERT_TRUE(r.ok) << r.error;
  const auto a = decodeAudio(r.bytes, 0);
  EXPECT_EQ(a.errors, 0);
  ASSERT_EQ(a.channels, c.channels);
  ASSERT_EQ(r.audio.size(), 1u);
  const TrackResult& info = r.audio[0];
  EXPECT_EQ(a.samples.size(), size_t(info.blocks) * info.samplesPerBlock * c.channels);
  // The packets declare their decoded size as 16-bit samples, two bytes each, although FFmpeg
  // hands out floats.
  EXPECT_EQ(a.declaredBytes, a.samples.size() * 2);
  EXPECT_GE(a.samples.size() / c.channels, size_t(2 * c.rate)) << "two seconds of sound";
  for (uint32_t ch = 0; ch < c.channels; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    const double ms = meanSquare(a.samples, c.channels, ch);
    if (c.toneHz == 0) {
      EXPECT_EQ(ms, 0.0) << "silence decodes to exact zeros";
      // The tone checks cannot hold for silence, where every power is 0.
      continue;
    }
    // The encoder reports the frequency it really used, which may differ from the one asked for.
    // With a frame length of 2048 at 44100 Hz, the tolerance would be about 43 Hz.
    EXPECT_NEAR(info.toneHz, c.toneHz, double(c.rate) / info.frameLen * 2) << "nearest bin";
    const double level = double(t.toneLevel) * t.toneLevel / 2;
    EXPECT_NEAR(ms, level, level * 0.2) << "energy of a tone at the level asked for";
    // Measured at the reported frequency, with windows as long as a block so that no phase restart
    // falls inside one.
    const double at = powerAt(a.samples, c.channels, ch, info.toneHz, c.rate, info.samplesPerBlock);
    // A frequency well away from the tone and its multiples: 1600 Hz for a tone of 1000.
    const double off = powerAt(a.samples, c.channels, ch, info.toneHz * 1.5 + 100, c.rate, info.samplesPerBlock);
    EXPECT_GT(at, 0.7 * ms) << "most energy at the tone's frequency";
    EXPECT_LT(off, 0.01 * ms);
  }
}

// Covers both codings, mono and stereo, tone and silence, with and without bit 31. In decodeAudio
// a track word with bit 31 goes to the RDFT decoder even if the DCT bit is set too.
INSTANTIATE_TEST_SUITE_P(Codings, Track,
                         ::testing::Values(Case{AudioCoding::Dct, false, 1, 44100, 1000},
                                           Case{AudioCoding::Dct, false, 2, 22050, 440},
                                           Case{AudioCoding::Dct, false, 1, 11025, 0},
                                           Case{AudioCoding::Dct, false, 2, 48000, 0},
                                           Case{AudioCoding::Rdft, false, 1, 44100, 1000},
                                           Case{AudioCoding::Rdft, false, 2, 44100, 440},
                                           Case{AudioCoding::Rdft, false, 2, 22050, 0},
                                           Case{AudioCoding::Rdft, true, 1, 44100, 0},
                                           Case{AudioCoding::Rdft, true, 2, 48000, 3000},
                                           Case{AudioCoding::Dct, true, 2, 44100, 1000}),
                         [](const auto& info) {
                           const Case& c = info.param;
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // each name must be unique. The first case becomes dct_mono_44100_tone.
                           return std::string(c.coding == AudioCoding::Dct ? "dct" : "rdft") +
                                  (c.bit31 ? "_bit31" : "") + (c.channels == 2 ? "_stereo_" : "_mono_") +
                                  std::to_string(c.rate) + (c.toneHz ? "_tone" : "_silence");
                         });

}  // namespace
}  // namespace vz::test
