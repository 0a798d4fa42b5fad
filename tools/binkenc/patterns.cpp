// Generated clips: the block-type test pattern and the demo scene.
#include <algorithm>
#include <array>
#include <cstdio>

#include "tools/binkenc/binkenc.h"

namespace binkenc {
namespace {

uint8_t hash8(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return uint8_t(h >> 8);
}

// Horizontal position of the scrolling band in frame n (0-based): steps of
// +3 and -2 alternate, so the motion offsets take both signs.
int scroll(uint32_t n) { return int(n / 2) * 1 + int(n % 2) * 3; }

// Bands of one block row each, by the plane's own block row: static texture
// (SKIP), scrolling texture (MOTION), a colour per block and frame (FILL),
// fresh noise (RAW).
void paint(Plane& p, uint32_t n, uint32_t seed) {
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      uint8_t v = 0;
      switch ((y / 8) % 4) {
        case 0: v = hash8(x, y, seed); break;
        case 1: v = hash8(uint32_t(int(x) + scroll(n) + 64), y, seed + 1); break;
        case 2: v = uint8_t(16 + (n * 37 + (x / 8) * 11 + (y / 32) * 5 + seed * 50) % 220); break;
        default: v = hash8(x, y, seed + 2 + n * 7); break;
      }
      p.at(x, y) = v;
    }
}

// 3x5 digit font, one bit per cell; the top row is in the highest three bits.
constexpr std::array<uint16_t, 10> kDigits = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9,
                                              0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};

}  // namespace

std::vector<Frame> testPattern(uint32_t width, uint32_t height, uint32_t frames, bool alpha) {
  std::vector<Frame> out;
  for (uint32_t n = 0; n < frames; ++n) {
    Frame f = makeFrame(width, height, alpha);
    paint(f.y, n, 1);
    paint(f.cb, n, 2);
    paint(f.cr, n, 3);
    if (alpha) paint(f.a, n, 4);
    out.push_back(std::move(f));
  }
  return out;
}

Result demoScene(const DemoParams& d) {
  // Colour bars (white, yellow, cyan, green, magenta, red, blue, black) at 75 %.
  static constexpr uint8_t kY[8] = {180, 162, 131, 112, 84, 65, 35, 16};
  static constexpr uint8_t kCb[8] = {128, 44, 156, 72, 184, 100, 212, 128};
  static constexpr uint8_t kCr[8] = {128, 142, 44, 58, 198, 212, 114, 128};
  std::vector<Frame> frames;
  const uint32_t barW = std::max(8u, d.width / 8 / 8 * 8);
  const uint32_t cell = d.height >= 64 ? 8 : 2;  // counter cell size in luma pixels
  for (uint32_t n = 0; n < d.frames; ++n) {
    Frame f = makeFrame(d.width, d.height, false);
    const uint32_t shift = n * 2;
    for (uint32_t y = 0; y < d.height; ++y)
      for (uint32_t x = 0; x < d.width; ++x) {
        const uint32_t bar = ((x + shift) / barW) % 8;
        f.y.at(x, y) = kY[bar];
        if ((x & 1) == 0 && (y & 1) == 0) {
          f.cb.at(x / 2, y / 2) = kCb[bar];
          f.cr.at(x / 2, y / 2) = kCr[bar];
        }
      }
    // Frame number (1-based) as four digits on a dark box, top left.
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04u", (n + 1) % 10000);
    const uint32_t boxW = (4 * 4 + 1) * cell, boxH = 7 * cell;
    for (uint32_t y = 0; y < std::min(boxH, d.height); ++y)
      for (uint32_t x = 0; x < std::min(boxW, d.width); ++x) {
        bool on = false;
        const uint32_t cx = x / cell, cy = y / cell;
        if (cy >= 1 && cy <= 5 && cx >= 1) {
          const uint32_t digit = (cx - 1) / 4, col = (cx - 1) % 4;
          if (digit < 4 && col < 3) on = (kDigits[digits[digit] - '0'] >> ((5 - cy) * 3 + (2 - col))) & 1;
        }
        f.y.at(x, y) = on ? 235 : 16;
        f.cb.at(x / 2, y / 2) = 128;
        f.cr.at(x / 2, y / 2) = 128;
      }
    frames.push_back(std::move(f));
  }
  Options o;
  o.revision = d.revision;
  o.width = d.width;
  o.height = d.height;
  o.fpsNum = d.fpsNum;
  o.fpsDen = d.fpsDen;
  if (d.fpsDen) o.keyInterval = std::max(1u, (d.fpsNum + d.fpsDen / 2) / d.fpsDen);
  if (d.toneHz > 0) {
    SoundTrack t;
    t.sampleRate = 44100;
    t.channels = 1;
    t.coding = AudioCoding::Dct;
    t.trackId = 0;
    t.toneHz = d.toneHz;
    o.tracks.push_back(t);
  }
  return encode(o, frames);
}

}  // namespace binkenc
