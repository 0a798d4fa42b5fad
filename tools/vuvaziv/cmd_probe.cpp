// vuvaziv probe FILE: the header, tracks and derived values of a Bink file,
// as `key: value` lines; a file that fails a check exits 1 naming the check.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "decoder/bink_file.h"
#include "decoder/bink_source.h"
#include "tools/vuvaziv/commands.h"

namespace vz::cli {

int probe(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: vuvaziv probe FILE\n");
    return 2;
  }
  const char* path = argv[0];
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "vuvaziv probe: %s: cannot be opened\n", path);
    return 1;
  }
  const uint64_t fileSize = uint64_t(in.tellg());
  in.seekg(0);
  std::string error;
  std::vector<uint8_t> head(bink::kHeaderSize);
  size_t got = in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size())) ? head.size() : 0;
  auto info = bink::parseHeader(head.data(), got, &error);
  if (info) {
    std::vector<uint8_t> tables;
    if (fileSize >= bink::kHeaderSize + bink::tablesSize(*info)) {
      tables.resize(size_t(bink::tablesSize(*info)));
      if (!in.read(reinterpret_cast<char*>(tables.data()), std::streamsize(tables.size()))) tables.clear();
    }
    // Then the decoder's own limit on the picture, as an open checks it.
    if (!bink::parseTables(*info, tables.data(), tables.size(), fileSize, &error) ||
        !bink::pictureSizeFits(*info, &error))
      info.reset();
  }
  if (!info) {
    std::fprintf(stderr, "vuvaziv probe: %s: %s\n", path, error.c_str());
    return 1;
  }
  const bink::FileInfo& f = *info;
  const int played = f.trackWithIdZero();
  std::printf("file: %s\n", path);
  std::printf("file_size: %" PRIu64 "\n", fileSize);
  std::printf("magic: BIK%c\n", f.revision());
  std::printf("revision: %c\n", f.revision());
  std::printf("size_field: %u\n", f.sizeField);
  std::printf("frames: %u\n", f.frameCount);
  // Fewer than frames when the file is cut short: playing stops after them.
  std::printf("whole_frames: %u\n", f.wholeFrames);
  std::printf("largest_frame_size: %u\n", f.largestFrameSize);
  std::printf("index_capacity: %u\n", f.indexCapacity);
  std::printf("width: %u\n", f.width);
  std::printf("height: %u\n", f.height);
  std::printf("frame_rate: %u/%u\n", f.rateNum, f.rateDen);
  std::printf("video_flags: 0x%08x\n", f.videoFlags);
  std::printf("alpha: %s\n", f.hasAlpha() ? "yes" : "no");
  std::printf("grey: %s\n", f.grey() ? "yes" : "no");
  std::printf("scaling_mode: %u\n", f.scalingMode());
  std::printf("tracks: %u\n", f.trackCount);
  for (size_t i = 0; i < f.tracks.size(); ++i) {
    const bink::Track& t = f.tracks[i];
    std::printf("track.%zu.id: %d\n", i, t.id);
    std::printf("track.%zu.rate: %u\n", i, t.sampleRate());
    std::printf("track.%zu.channels: %d\n", i, t.channels());
    std::printf("track.%zu.coding: %s\n", i, t.useRdft() ? "rdft" : "dct");
    std::printf("track.%zu.flags_word: 0x%08x\n", i, t.flagsWord);
    std::printf("track.%zu.max_decoded_bytes: %u\n", i, t.maxDecodedBytes);
    std::printf("track.%zu.played: %s\n", i, int(i) == played && t.playable() ? "yes" : "no");
  }
  std::printf("key_frames: %u\n", f.keyFrames);
  std::printf("output_width: %u\n", f.outWidth);
  std::printf("output_height: %u\n", f.outHeight);
  std::printf("whole_frames_per_second: %u\n", f.wholeFps);
  std::printf("largest_window_bytes: %" PRIu64 "\n", f.largestWindow);
  std::printf("largest_frame_bytes: %u\n", f.largestFrameActual);
  std::printf("frame_data_start: %u\n", f.frameStart(1));
  std::printf("frame_data_end: %u\n", f.frameEnd(f.frameCount));
  std::printf("read_ahead_bytes: %zu\n", bink::readAheadSize(f));
  return 0;
}

}  // namespace vz::cli
