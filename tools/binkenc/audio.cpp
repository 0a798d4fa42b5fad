// Sound tracks: Bink audio blocks as FFmpeg's DCT and RDFT decoders read them.
// Silence is every coefficient zero; a tone is one non-zero coefficient, the
// same in every block, which the inverse transform turns into a cosine.
#include <cmath>

#include "tools/binkenc/internal.h"

namespace binkenc::detail {
namespace {

constexpr uint16_t kCriticalFreqs[25] = {100,  200,  300,  400,  510,  630,  770,  920,  1080,
                                         1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700, 4400,
                                         5300, 6400, 7700, 9500, 12000, 15500, 24500};
constexpr uint8_t kRunLengths[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};

// Peak output of a coefficient of value 1.0 after FFmpeg's inverse transform:
// 2 / N for its DCT-III, 1 for its RDFT (measured against FFmpeg).
double transformGain(bool dct, uint32_t frameLen) { return dct ? 2.0 / frameLen : 1.0; }

struct Layout {
  bool dct = true;
  uint32_t channels = 1;        // channels coded in a block
  uint32_t frameLen = 0;
  uint32_t overlap = 0;
  uint32_t bands = 0;
  double rate = 0;              // samples per second of the coded stream
  double root = 0;
};

Layout layoutOf(const SoundTrack& t) {
  Layout l;
  l.dct = t.coding == AudioCoding::Dct && !t.bit31;
  int bits = t.sampleRate < 22050 ? 9 : t.sampleRate < 44100 ? 10 : 11;
  l.rate = t.sampleRate;
  if (!l.dct) {
    l.rate *= t.channels;
    bits += t.channels == 2 ? 1 : 0;
    l.channels = 1;
  } else {
    l.channels = t.channels;
  }
  l.frameLen = 1u << bits;
  l.overlap = l.frameLen / 16;
  const uint32_t half = (uint32_t(l.rate) + 1) / 2;
  for (l.bands = 1; l.bands < 25; ++l.bands)
    if (half <= kCriticalFreqs[l.bands - 1]) break;
  l.root = (l.dct ? l.frameLen : 2.0) / (std::sqrt(double(l.frameLen)) * 32768.0);
  return l;
}

// Zero coefficients from i up to end, a multiple of 8 away; or, with
// toFrameEnd, to the frame's end (the decoder clips the last run).
void putZeros(BitWriter& out, uint32_t i, uint32_t end, bool toFrameEnd) {
  while (i < end) {
    const uint32_t left = end - i;
    if (toFrameEnd || left >= 16) {
      int v = 15;
      while (!toFrameEnd && kRunLengths[v] * 8u > left) --v;
      out.put1(true);
      out.put(uint32_t(v), 4);
      i += kRunLengths[v] * 8u;
    } else {
      out.put1(false);  // a run of 8
      i += 8;
    }
    out.put(0, 4);  // width 0: all zero
  }
}

}  // namespace

bool encodeTrack(const SoundTrack& track, uint32_t frames, uint32_t fpsNum, uint32_t fpsDen,
                 TrackPackets& out, std::string& error) {
  if (track.channels != 1 && track.channels != 2) {
    error = "sound track channels must be 1 or 2";
    return false;
  }
  if (track.sampleRate < 1000 || track.sampleRate > 0xFFFF) {
    error = "sound track sample rate must be 1000..65535";
    return false;
  }
  const Layout l = layoutOf(track);
  const uint32_t perBlock = (l.frameLen - l.overlap) / (l.dct ? 1 : track.channels);

  // The tone: one coefficient at an even index (a real part for the RDFT).
  uint32_t toneIndex = 0, quant = 0, coeff = 0, width = 0;
  if (track.toneHz > 0) {
    double idx = track.toneHz * 2.0 * l.frameLen / l.rate;
    toneIndex = uint32_t(std::lround(idx / 2)) * 2;
    if (toneIndex < 2) toneIndex = 2;
    if (toneIndex > l.frameLen - 2) toneIndex = l.frameLen - 2;
    const double gain = transformGain(l.dct, l.frameLen);
    for (quant = 0; quant < 96; ++quant) {
      const double q = std::exp(float(quant) * 0.15289164787221953823f) * l.root;
      const double c = std::round(double(track.toneLevel) / (gain * q));
      if (c < 32768) {
        coeff = uint32_t(std::max(1.0, c));
        break;
      }
    }
    if (quant == 96) quant = 95, coeff = 32767;
    while ((1u << width) <= coeff) ++width;
    out.info.toneHz = toneIndex * l.rate / (2.0 * l.frameLen);
  }

  BitWriter block;
  if (l.dct) block.put(0, 2);
  for (uint32_t ch = 0; ch < l.channels; ++ch) {
    block.put(0, 29);  // coefficients 0 and 1 as floats
    block.put(0, 29);
    for (uint32_t b = 0; b < l.bands; ++b) block.put(toneIndex ? quant : 0, 8);
    if (!toneIndex) {
      putZeros(block, 2, l.frameLen, true);
      continue;
    }
    const uint32_t chunk = 2 + (toneIndex - 2) / 8 * 8;
    putZeros(block, 2, chunk, false);
    block.put1(false);  // 8 coefficients
    block.put(width, 4);
    for (uint32_t i = chunk; i < chunk + 8 && i < l.frameLen; ++i) {
      const uint32_t c = i == toneIndex ? coeff : 0;
      block.put(c, width);
      if (c) block.put1(false);  // positive
    }
    putZeros(block, chunk + 8, l.frameLen, true);
  }
  block.align32();

  out.info.frameLen = l.frameLen;
  out.info.samplesPerBlock = perBlock;
  out.packets.assign(frames, {});
  uint64_t blocks = 0;
  for (uint32_t n = 1; n <= frames; ++n) {
    // Blocks so far cover at least n frames' time.
    const uint64_t due = (uint64_t(n) * track.sampleRate * fpsDen + fpsNum - 1) / fpsNum;
    uint32_t count = 0;
    while (blocks * perBlock < due) ++blocks, ++count;
    if (!count) continue;
    auto& p = out.packets[n - 1];
    const uint32_t decodedBytes = count * perBlock * track.channels * 2;
    putLe32(p, decodedBytes);
    for (uint32_t k = 0; k < count; ++k) p.insert(p.end(), block.bytes().begin(), block.bytes().end());
    out.maxDecodedBytes = std::max(out.maxDecodedBytes, decodedBytes);
  }
  out.info.blocks = uint32_t(blocks);
  return true;
}

}  // namespace binkenc::detail
