// The Bink file reader: header, sound track tables and frame index, checked
// in a fixed order, with the values derived from them.
//
// Pure functions over bytes; no I/O and no allocation beyond the returned
// record. Safe to call from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decoder/bink_format.h"

namespace vz::bink {

inline constexpr uint32_t kMaxIndexCapacity = 1000000;
inline constexpr uint32_t kMaxDimension = 32767;
inline constexpr uint32_t kMaxTracks = 256;

struct Track {
  uint32_t maxDecodedBytes = 0;
  uint32_t flagsWord = 0;  // low 16 bits sample rate, high 16 bits sound flags
  int32_t id = 0;

  uint32_t sampleRate() const { return flagsWord & kTrackRateMask; }
  int channels() const { return (flagsWord & kTrackStereo) ? 2 : 1; }
  // The system plays a track only with one of these codings.
  bool playable() const { return (flagsWord & (kTrackDct | kTrackInterleaved)) != 0; }
  // Decoded with FFmpeg's RDFT decoder (channels interleaved in one stream);
  // bit 31 wins over bit 28.
  bool useRdft() const { return (flagsWord & kTrackInterleaved) || !(flagsWord & kTrackDct); }
};

struct FileInfo {
  // Header fields in file order.
  uint32_t magic = 0;  // the four magic bytes as a little-endian word
  uint32_t sizeField = 0;
  uint32_t frameCount = 0;
  uint32_t largestFrameSize = 0;
  uint32_t indexCapacity = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rateNum = 0;
  uint32_t rateDen = 0;
  uint32_t videoFlags = 0;
  uint32_t trackCount = 0;

  std::vector<Track> tracks;
  std::vector<uint32_t> index;  // the frameCount + 1 used entries, bit 0 included

  // Derived at parse time.
  uint32_t outWidth = 0;
  uint32_t outHeight = 0;
  uint32_t wholeFps = 1;           // (num + den / 2) / den, at least 1
  uint64_t largestWindow = 0;      // most frame data in wholeFps consecutive frames
  uint32_t largestFrameActual = 0; // largest frame size as the index has it
  uint32_t keyFrames = 0;
  // Frames whose data lies whole within the file: all of them, unless the
  // file is cut short inside its frame data (then playing stops, as at a read
  // error, at the first frame past the end).
  uint32_t wholeFrames = 0;

  char revision() const { return static_cast<char>(magic >> 24); }
  bool hasAlpha() const { return videoFlags & kVideoAlpha; }
  bool grey() const { return videoFlags & kVideoGrey; }
  uint32_t scalingMode() const { return scalingModeOf(videoFlags); }
  // Bytes of header, track tables and index: where frame data normally starts.
  uint64_t tablesEnd() const { return kHeaderSize + 12ull * trackCount + 4ull * indexCapacity + 4; }

  // Frames are 1-based; n must be in 1..frameCount.
  uint32_t frameStart(uint32_t n) const { return index[n - 1] & ~kIndexKeyFrame; }
  uint32_t frameEnd(uint32_t n) const { return index[n] & ~kIndexKeyFrame; }
  bool isKeyFrame(uint32_t n) const { return index[n - 1] & kIndexKeyFrame; }
  // The key frame at or before n, or 1 when there is none.
  uint32_t keyFrameAtOrBefore(uint32_t n) const;
  // Index of the track with ID 0, or -1.
  int trackWithIdZero() const;
};

struct Bytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Splits one frame's bytes into its sound packets (one per track, the L bytes
// after each length word, possibly empty) and its video packet (the rest).
// False when a length word or packet runs past the frame.
bool splitFrame(const FileInfo& info, const uint8_t* data, size_t size, std::vector<Bytes>* sound, Bytes* video);

// Output size of a coded size under a scaling mode (0-7).
void outputSize(uint32_t mode, uint32_t w, uint32_t h, uint32_t* outW, uint32_t* outH);

// Checks the 44-byte header (checks 1-3). `available` is how many bytes p
// holds. On failure returns nothing and sets *error to the failed check.
std::optional<FileInfo> parseHeader(const uint8_t* p, size_t available, std::string* error);

// Whether libavcodec's Bink decoder takes a picture of the coded size (its
// av_image_check_size): false with *error naming the size otherwise. The
// header's own limits let through sizes (32767 x 32767) whose planes alone
// would take gigabytes; an open checks this before it allocates anything.
bool pictureSizeFits(const FileInfo& info, std::string* error);

// Bytes that must follow the header for parseTables: 12T + 4 × capacity + 4.
uint64_t tablesSize(const FileInfo& info);

// Reads the track tables and index that follow the header (checks 4 and 5)
// and computes the derived values. `p` points just past the header.
// `fileLength`, when known, bounds the frames: those that end within it are
// whole (at least frame 1 must be). On failure returns false and sets *error.
bool parseTables(FileInfo& info, const uint8_t* p, size_t available, std::optional<uint64_t> fileLength,
                 std::string* error);

// Both steps over a complete image of `length` bytes.
std::optional<FileInfo> parseImage(const uint8_t* p, size_t length, std::string* error);

}  // namespace vz::bink
