// The Bink file format's numbers, declared once for the reader (decoder/) and
// the encoder (tools/binkenc/): the header's size, the video flag bits, a
// sound track's flag bits and the frame index's key-frame bit.
//
// Header-only constants; no code.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vz::bink {

// The file header: eleven little-endian 32-bit words at offset 0.
inline constexpr size_t kHeaderSize = 44;

// Video flags (header offset 36).
inline constexpr uint32_t kVideoCarriedBits = 0x3;        // bits 0 and 1: carried into the flags word, no meaning
inline constexpr uint32_t kVideoFullRange = 0x10;         // bit 4: the renderer's full-range constants
inline constexpr uint32_t kVideoGrey = 0x20000;           // bit 17: no chroma planes
inline constexpr uint32_t kVideoAlpha = 0x100000;         // bit 20: the file has an alpha plane
inline constexpr uint32_t kVideoScaleMask = 0x70000000;   // bits 28-30: scaling mode
inline constexpr uint32_t kVideoScaleShift = 28;
inline constexpr uint32_t scalingModeBits(uint32_t mode) { return (mode & 7u) << kVideoScaleShift; }
inline constexpr uint32_t scalingModeOf(uint32_t flags) { return (flags & kVideoScaleMask) >> kVideoScaleShift; }

// A sound track's rate word: the low 16 bits are the sample rate, the high 16
// bits its sound flags.
inline constexpr uint32_t kTrackRateMask = 0xffff;
inline constexpr uint32_t kTrackDct = 0x10000000;          // bit 28: DCT coding, else RDFT
inline constexpr uint32_t kTrackStereo = 0x20000000;       // bit 29: two channels, else one
inline constexpr uint32_t kTrackInterleaved = 0x80000000;  // bit 31: channels interleaved (RDFT), whatever bit 28 says

// A frame index entry: the frame's file offset, bit 0 reused as the key-frame mark.
inline constexpr uint32_t kIndexKeyFrame = 0x1;

}  // namespace vz::bink
