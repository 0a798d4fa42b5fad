/*
 * Turns the leading bytes of a Bink file into a FileInfo record and cuts single frames into
 * packets. parseHeader fills and tests the fixed fields; parseTables then takes that record with
 * the bytes after the header and adds tracks, index and derived values, so it must run second.
 * parseImage chains the two over one buffer. splitFrame depends on the track count in the finished
 * record and hands back pointers into the caller's bytes, which must outlive them.
 */
#include "decoder/bink_file.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

namespace vz::bink {
namespace {

// Built from single bytes, so p needs no alignment and the host's byte order does not matter: 2C
// 01 00 00 reads as 300.
uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool fail(std::string* error, const char* what) {
  if (error) *error = what;
  return false;
}

}  // namespace

// 640x360 becomes 640x720 in modes 1 and 2, 1280x360 in mode 3 and 1280x720 in modes 4 and 5;
// other modes keep the coded size.
void outputSize(uint32_t mode, uint32_t w, uint32_t h, uint32_t* outW, uint32_t* outH) {
  *outW = w;
  *outH = h;
  switch (mode) {
    case 1:
    case 2:
      *outH = h * 2;
      break;
    case 3:
      *outW = w * 2;
      break;
    case 4:
    case 5:
      *outW = w * 2;
      *outH = h * 2;
      break;
    default:
      break;
  }
}

uint32_t FileInfo::keyFrameAtOrBefore(uint32_t n) const {
  for (uint32_t k = n; k >= 1; --k) {
    if (isKeyFrame(k)) return k;
  }
  return 1;
}

int FileInfo::trackWithIdZero() const {
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i].id == 0) return static_cast<int>(i);
  }
  return -1;
}

std::optional<FileInfo> parseHeader(const uint8_t* p, size_t available, std::string* error) {
  if (!p || available < kHeaderSize) {
    fail(error, "header is not readable in full");
    return std::nullopt;
  }
  FileInfo f;
  uint32_t w[11];
  for (int i = 0; i < 11; ++i) w[i] = rd32(p + 4 * i);
  f.magic = w[0];
  f.sizeField = w[1];
  f.frameCount = w[2];
  f.largestFrameSize = w[3];
  f.indexCapacity = w[4];
  f.width = w[5];
  f.height = w[6];
  f.rateNum = w[7];
  f.rateDen = w[8];
  f.videoFlags = w[9];
  f.trackCount = w[10];

  if (std::memcmp(p, "BIK", 3) != 0 || p[3] < 'f' || p[3] > 'i') {
    fail(error, "magic is not BIKf, BIKg, BIKh or BIKi");
    return std::nullopt;
  }
  if (f.frameCount == 0) {
    fail(error, "frame count is 0");
    return std::nullopt;
  }
  const char* bad = nullptr;
  if (f.sizeField < f.largestFrameSize)
    bad = "largest frame size exceeds the size field";
  else if (uint64_t(f.sizeField) < (4ull * f.trackCount + 4) * f.indexCapacity)
    bad = "size field is smaller than the index needs";
  else if (f.indexCapacity < f.frameCount)
    bad = "index capacity is below the frame count";
  else if (f.indexCapacity > kMaxIndexCapacity)
    bad = "index capacity exceeds 1000000";
  else if (f.width > kMaxDimension)
    bad = "width is 32768 or more";
  else if (f.height > kMaxDimension)
    bad = "height is 32768 or more";
  else if (f.rateNum == 0)
    bad = "frame rate numerator is 0";
  else if (f.rateDen == 0)
    bad = "frame rate denominator is 0";
  else if (f.trackCount > kMaxTracks)
    bad = "more than 256 sound tracks";
  if (bad) {
    fail(error, bad);
    return std::nullopt;
  }
  outputSize(f.scalingMode(), f.width, f.height, &f.outWidth, &f.outHeight);
  // Rounded to the nearest whole rate, in 64 bits so that the sum cannot wrap: 30000/1001 gives
  // 30500 / 1001 = 30. A rate of 1/3 gives 0 and is raised to 1.
  uint64_t fps = (uint64_t(f.rateNum) + f.rateDen / 2) / f.rateDen;
  f.wholeFps = fps < 1 ? 1 : uint32_t(fps);
  return f;
}

bool pictureSizeFits(const FileInfo& f, std::string* error) {
  // The same check as the decoder's, with its complaint lowered to a debug
  // message: the caller reports the refusal itself.
  const int quiet = AV_LOG_DEBUG - AV_LOG_ERROR;
  if (av_image_check_size2(f.width, f.height, INT64_MAX, AV_PIX_FMT_NONE, quiet, nullptr) >= 0) return true;
  if (error) *error = "picture size " + std::to_string(f.width) + "x" + std::to_string(f.height) + " is invalid for the decoder";
  return false;
}

uint64_t tablesSize(const FileInfo& info) { return info.tablesEnd() - kHeaderSize; }

bool parseTables(FileInfo& f, const uint8_t* p, size_t available, std::optional<uint64_t> fileLength,
                 std::string* error) {
  const uint64_t need = tablesSize(f);
  if (!p || available < need) return fail(error, "track tables and frame index are not readable in full");
  const uint32_t t = f.trackCount;
  // The tables are three arrays of words, not one record per track. With 2 tracks the sizes are at
  // bytes 0 and 4, the flags words at 8 and 12, the IDs at 16 and 20, and the index starts at 24.
  f.tracks.resize(t);
  for (uint32_t i = 0; i < t; ++i) {
    f.tracks[i].maxDecodedBytes = rd32(p + 4 * i);
    f.tracks[i].flagsWord = rd32(p + 4 * (t + i));
    f.tracks[i].id = static_cast<int32_t>(rd32(p + 4 * (2 * t + i)));
  }
  const uint8_t* ix = p + 12ull * t;
  f.index.resize(size_t(f.frameCount) + 1);
  for (uint32_t k = 0; k <= f.frameCount; ++k) f.index[k] = rd32(ix + 4ull * k);
  for (uint32_t k = 0; k < f.frameCount; ++k) {
    // Entries are compared with bit 0 included. A strict rise here means the masked offsets never
    // fall, so frameEnd minus frameStart cannot wrap.
    if (f.index[k + 1] <= f.index[k]) return fail(error, "frame index does not rise strictly");
  }
  f.wholeFrames = f.frameCount;
  if (fileLength) {
    // The entries rise, so the whole frames are the first ones.
    while (f.wholeFrames > 0 && f.frameEnd(f.wholeFrames) > *fileLength) --f.wholeFrames;
    if (f.wholeFrames == 0) return fail(error, "frame index points past the end of the file");
  }

  f.keyFrames = 0;
  f.largestFrameActual = 0;
  for (uint32_t n = 1; n <= f.frameCount; ++n) {
    if (f.isKeyFrame(n)) ++f.keyFrames;
    uint32_t s = f.frameEnd(n) - f.frameStart(n);
    if (s > f.largestFrameActual) f.largestFrameActual = s;
  }
  const uint32_t P = f.wholeFps;
  uint64_t best = 0;
  if (f.frameCount > P) {
    for (uint64_t k = 0; k + P < f.frameCount; ++k) {
      uint64_t span = uint64_t(f.index[k + P] & ~kIndexKeyFrame) - (f.index[k] & ~kIndexKeyFrame);
      if (span > best) best = span;
    }
  }
  // A clip of at most P frames skips the scan, so its whole data is scaled to P frames: 10 frames
  // holding 5000 bytes in all at P = 30 give 15000.
  if (best == 0) {
    best = (uint64_t(f.frameEnd(f.frameCount)) - f.frameStart(1)) * P / f.frameCount;
  }
  f.largestWindow = best;
  return true;
}

bool splitFrame(const FileInfo& info, const uint8_t* data, size_t size, std::vector<Bytes>* sound, Bytes* video) {
  sound->clear();
  size_t off = 0;
  for (uint32_t t = 0; t < info.trackCount; ++t) {
    // off never exceeds size, so these subtractions cannot wrap. With 20 bytes and one track, a
    // length of 8 leaves 8 bytes of video, while 17 is refused because only 16 bytes follow the
    // length word.
    if (size - off < 4) return false;
    const uint32_t len = rd32(data + off);
    if (len > size - off - 4) return false;
    sound->push_back({data + off + 4, len});
    off += 4 + size_t(len);
  }
  *video = {data + off, size - off};
  return true;
}

std::optional<FileInfo> parseImage(const uint8_t* p, size_t length, std::string* error) {
  auto info = parseHeader(p, length, error);
  if (!info) return std::nullopt;
  // parseHeader has already refused fewer than 44 bytes, so the subtraction cannot wrap.
  if (!parseTables(*info, p + kHeaderSize, length - kHeaderSize, uint64_t(length), error)) return std::nullopt;
  return info;
}

}  // namespace vz::bink
