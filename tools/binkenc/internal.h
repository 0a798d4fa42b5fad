// Pieces of the encoder shared between its source files.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/binkenc/binkenc.h"
#include "tools/binkenc/bitwriter.h"

namespace binkenc::detail {

// The decoder's view of one plane: the whole 8x8 block grid it writes.
struct Grid {
  uint32_t width = 0, height = 0;  // visible size
  uint32_t bw = 0, bh = 0;         // blocks
  std::vector<uint8_t> px;         // (bw*8) x (bh*8), pitch bw*8
  uint32_t pitch() const { return bw * 8; }
  uint8_t* row(uint32_t y) { return px.data() + size_t(y) * pitch(); }
  const uint8_t* row(uint32_t y) const { return px.data() + size_t(y) * pitch(); }
};

// Grid of a plane of a width x height video. Chroma planes use the decoder's
// chroma block counts ((w + 15) / 16 by (h + 15) / 16).
Grid makeGrid(uint32_t width, uint32_t height, bool chroma);

// Encodes one plane into bits (ending 32-bit aligned; out must start aligned).
// decoded holds the previous decoded picture (not used by a key frame) and
// becomes the new one. lineWidth is the width the decoder sizes the bundle
// counts from: the video width for luma and alpha, half of it (rounded down)
// for chroma. Counts the chosen blocks into stats.
void encodePlane(BitWriter& out, const Plane& source, Grid& decoded, bool key, char revision,
                 uint32_t lineWidth, FrameStats& stats);

// Crops a grid to its visible size.
Plane crop(const Grid& grid);

// Sound of one track: the compressed packets (without their length word), one
// per video frame; an empty packet means no audio block in that frame.
struct TrackPackets {
  TrackResult info;
  std::vector<std::vector<uint8_t>> packets;
  uint32_t maxDecodedBytes = 0;
};

bool encodeTrack(const SoundTrack& track, uint32_t frames, uint32_t fpsNum, uint32_t fpsDen,
                 TrackPackets& out, std::string& error);

}  // namespace binkenc::detail
