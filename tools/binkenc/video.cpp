// Video planes: block choice, the decoder's resulting picture, and the plane
// bitstream (tree headers, then per block row the nine bundles).
#include <algorithm>
#include <array>
#include <cstring>

#include "tools/binkenc/internal.h"

namespace binkenc::detail {
namespace {

enum Bundle { kTypes, kSubTypes, kColours, kPattern, kXOff, kYOff, kIntraDc, kInterDc, kRuns, kBundles };
constexpr int kTreeHeaders = 23;  // block types, sub-types, 16 colour high nibbles + colours, pattern, x, y, runs

int log2floor(uint32_t v) { return 31 - __builtin_clz(v); }

struct Choice {
  BlockType type = BlockType::Raw;
  int dx = 0, dy = 0;
  uint8_t fill = 0;
};

// Colour byte as the bundle codes it: before revision i the decoder maps a
// byte b to 128 + (b & 127) when bit 7 is clear and to 128 - (b & 127) when
// set, so 0 has no code (callers map it to 1 first).
uint8_t codeColour(uint8_t p, char revision) {
  if (revision >= 'i') return p;
  if (p >= 128) return uint8_t(p - 128);
  return uint8_t(0x80 | (128 - p));
}

class PlaneCoder {
 public:
  PlaneCoder(const Plane& src, Grid& decoded, bool key, char revision, uint32_t lineWidth)
      : src_(src), dec_(decoded), key_(key), rev_(revision), lineWidth_(lineWidth) {}

  void run(BitWriter& out, FrameStats& stats) {
    buildTarget();
    prev_ = dec_.px;
    choices_.resize(size_t(dec_.bw) * dec_.bh);
    for (uint32_t by = 0; by < dec_.bh; ++by)
      for (uint32_t bx = 0; bx < dec_.bw; ++bx) {
        Choice c = choose(bx, by);
        apply(bx, by, c);
        choices_[size_t(by) * dec_.bw + bx] = c;
        switch (c.type) {
          case BlockType::Fill: ++stats.fill; break;
          case BlockType::Raw: ++stats.raw; break;
          case BlockType::Skip: ++stats.skip; break;
          case BlockType::Motion: ++stats.motion; break;
        }
      }
    write(out);
  }

 private:
  // The source on the block grid, edges replicated into the padding.
  void buildTarget() {
    target_.assign(dec_.px.size(), 0);
    const uint32_t pitch = dec_.pitch();
    for (uint32_t y = 0; y < dec_.bh * 8; ++y)
      for (uint32_t x = 0; x < pitch; ++x) {
        uint8_t p = src_.at(std::min(x, src_.width - 1), std::min(y, src_.height - 1));
        if (rev_ < 'i' && p == 0) p = 1;
        target_[size_t(y) * pitch + x] = p;
      }
  }

  uint32_t visW(uint32_t bx) const { return std::min(8u, dec_.width - bx * 8); }
  uint32_t visH(uint32_t by) const { return std::min(8u, dec_.height - by * 8); }

  // Does prev at block origin (x0, y0) equal the target's visible pixels of block (bx, by)?
  bool matches(uint32_t bx, uint32_t by, uint32_t x0, uint32_t y0) const {
    const uint32_t pitch = dec_.pitch(), w = visW(bx), h = visH(by);
    for (uint32_t j = 0; j < h; ++j) {
      const uint8_t* t = &target_[size_t(by * 8 + j) * pitch + bx * 8];
      const uint8_t* p = &prev_[size_t(y0 + j) * pitch + x0];
      if (std::memcmp(t, p, w) != 0) return false;
    }
    return true;
  }

  Choice choose(uint32_t bx, uint32_t by) const {
    Choice c;
    const uint32_t pitch = dec_.pitch(), w = visW(bx), h = visH(by);
    if (!key_ && matches(bx, by, bx * 8, by * 8)) {
      c.type = BlockType::Skip;
      return c;
    }
    const uint8_t first = target_[size_t(by * 8) * pitch + bx * 8];
    bool uniform = true;
    for (uint32_t j = 0; j < h && uniform; ++j)
      for (uint32_t i = 0; i < w; ++i)
        if (target_[size_t(by * 8 + j) * pitch + bx * 8 + i] != first) {
          uniform = false;
          break;
        }
    if (uniform) {
      c.type = BlockType::Fill;
      c.fill = first;
      return c;
    }
    if (!key_) {
      // The decoder accepts a reference whose origin lies on the block grid's
      // rows and columns 0 .. (n - 1) * 8; stay inside it.
      const int maxX = int(dec_.bw - 1) * 8, maxY = int(dec_.bh - 1) * 8;
      for (int r = 1; r <= 15; ++r)
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx) {
            if (std::max(std::abs(dx), std::abs(dy)) != r) continue;
            const int x0 = int(bx * 8) + dx, y0 = int(by * 8) + dy;
            if (x0 < 0 || y0 < 0 || x0 > maxX || y0 > maxY) continue;
            if (matches(bx, by, uint32_t(x0), uint32_t(y0))) {
              c.type = BlockType::Motion;
              c.dx = dx;
              c.dy = dy;
              return c;
            }
          }
    }
    c.type = BlockType::Raw;
    return c;
  }

  // The decoder's effect on the new picture (whole 8x8 block).
  void apply(uint32_t bx, uint32_t by, const Choice& c) {
    const uint32_t pitch = dec_.pitch();
    for (uint32_t j = 0; j < 8; ++j) {
      uint8_t* d = dec_.row(by * 8 + j) + bx * 8;
      switch (c.type) {
        case BlockType::Fill: std::memset(d, c.fill, 8); break;
        case BlockType::Raw: std::memcpy(d, &target_[size_t(by * 8 + j) * pitch + bx * 8], 8); break;
        case BlockType::Skip: std::memcpy(d, &prev_[size_t(by * 8 + j) * pitch + bx * 8], 8); break;
        case BlockType::Motion:
          std::memcpy(d, &prev_[size_t(int(by * 8 + j) + c.dy) * pitch + int(bx * 8) + c.dx], 8);
          break;
      }
    }
  }

  // Values each block row consumes from each bundle.
  using Row = std::vector<int>;
  void collect(std::array<std::vector<Row>, kBundles>& need) const {
    const uint32_t pitch = dec_.pitch();
    for (auto& b : need) b.assign(dec_.bh, {});
    for (uint32_t by = 0; by < dec_.bh; ++by)
      for (uint32_t bx = 0; bx < dec_.bw; ++bx) {
        const Choice& c = choices_[size_t(by) * dec_.bw + bx];
        need[kTypes][by].push_back(int(c.type));
        switch (c.type) {
          case BlockType::Fill: need[kColours][by].push_back(codeColour(c.fill, rev_)); break;
          case BlockType::Raw:
            for (uint32_t j = 0; j < 8; ++j)
              for (uint32_t i = 0; i < 8; ++i)
                need[kColours][by].push_back(
                    codeColour(target_[size_t(by * 8 + j) * pitch + bx * 8 + i], rev_));
            break;
          case BlockType::Motion:
            need[kXOff][by].push_back(c.dx);
            need[kYOff][by].push_back(c.dy);
            break;
          case BlockType::Skip: break;
        }
      }
  }

  static void putValues(BitWriter& out, int bundle, const Row& v) {
    const bool same = std::all_of(v.begin(), v.end(), [&](int x) { return x == v[0]; });
    out.put1(same);
    const size_t n = same ? 1 : v.size();
    for (size_t k = 0; k < n; ++k) {
      const int x = v[k];
      if (bundle == kColours) {
        out.put(uint32_t(x) >> 4, 4);  // high nibble first
        out.put(uint32_t(x) & 15, 4);
      } else if (bundle == kXOff || bundle == kYOff) {
        out.put(uint32_t(std::abs(x)), 4);
        if (x) out.put1(x < 0);
      } else {
        out.put(uint32_t(x), 4);
      }
    }
  }

  void write(BitWriter& out) const {
    std::array<std::vector<Row>, kBundles> need;
    collect(need);
    const uint32_t lineW = std::max(lineWidth_, 8u);
    const uint32_t n8 = ((lineW + 7) & ~7u) >> 3;
    std::array<int, kBundles> len{};
    len[kTypes] = len[kXOff] = len[kYOff] = len[kIntraDc] = len[kInterDc] = log2floor(n8 + 511) + 1;
    len[kSubTypes] = log2floor((((lineW + 7) & ~7u) >> 4) + 511) + 1;
    len[kColours] = log2floor(dec_.bw * 64 + 511) + 1;
    len[kPattern] = log2floor((dec_.bw << 3) + 511) + 1;
    len[kRuns] = log2floor(dec_.bw * 48 + 511) + 1;

    for (int t = 0; t < kTreeHeaders; ++t) out.put(0, 4);

    std::array<bool, kBundles> ended{};
    std::array<int, kBundles> covered;
    covered.fill(-1);
    for (uint32_t by = 0; by < dec_.bh; ++by)
      for (int b = 0; b < kBundles; ++b) {
        // The decoder reads a count when the values it holds are used up; we
        // always write whole rows, so that is every row not written ahead.
        if (ended[b]) continue;
        if (covered[b] >= int(by)) {  // written ahead, not yet used up
          if (covered[b] == int(by)) covered[b] = -1;
          continue;
        }
        uint32_t r = by;
        while (r < dec_.bh && need[b][r].empty()) ++r;
        if (r == dec_.bh) {
          out.put(0, unsigned(len[b]));
          ended[b] = true;
          continue;
        }
        out.put(uint32_t(need[b][r].size()), unsigned(len[b]));
        putValues(out, b, need[b][r]);
        if (r != by) covered[b] = int(r);
      }
    out.align32();
  }

  const Plane& src_;
  Grid& dec_;
  bool key_;
  char rev_;
  uint32_t lineWidth_;
  std::vector<uint8_t> target_, prev_;
  std::vector<Choice> choices_;
};

}  // namespace

Grid makeGrid(uint32_t width, uint32_t height, bool chroma) {
  Grid g;
  g.width = chroma ? (width + 1) / 2 : width;
  g.height = chroma ? (height + 1) / 2 : height;
  g.bw = chroma ? (width + 15) >> 4 : (width + 7) >> 3;
  g.bh = chroma ? (height + 15) >> 4 : (height + 7) >> 3;
  g.px.assign(size_t(g.bw) * 8 * g.bh * 8, 0);
  return g;
}

void encodePlane(BitWriter& out, const Plane& source, Grid& decoded, bool key, char revision,
                 uint32_t lineWidth, FrameStats& stats) {
  PlaneCoder(source, decoded, key, revision, lineWidth).run(out, stats);
}

Plane crop(const Grid& grid) {
  Plane p = makePlane(grid.width, grid.height);
  for (uint32_t y = 0; y < grid.height; ++y)
    std::memcpy(&p.pixels[size_t(y) * grid.width], grid.row(y), grid.width);
  return p;
}

}  // namespace binkenc::detail
