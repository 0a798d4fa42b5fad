// FFmpeg as the reference decoder for encoder-made files.
//
// decodeVideo/decodeAudio split each frame from the file's own index (sound
// packets by their length words, the video packet to the end of the frame) and
// feed libavcodec's Bink decoders directly; before revision i the alpha length
// word is removed first, since FFmpeg only expects it in revision i.
// demux() instead lets libavformat's "bink" demuxer read a file from disk.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/binkenc/binkenc.h"

namespace vz::test {

struct VideoOut {
  std::vector<binkenc::Frame> frames;  // visible planes; grey files: no chroma
  int errors = 0;                      // packets libavcodec refused
};

// Decodes frames first..last (1-based, inclusive; 0 = to the end) with a fresh decoder.
VideoOut decodeVideo(const std::vector<uint8_t>& file, uint32_t first = 1, uint32_t last = 0);

struct AudioOut {
  std::vector<float> samples;          // channels interleaved
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  int errors = 0;
  uint64_t declaredBytes = 0;          // sum of the packets' decoded-size words
};

// Track t (0-based in the file's tables). Bit 31 selects the RDFT decoder,
// else bit 28 the DCT decoder.
AudioOut decodeAudio(const std::vector<uint8_t>& file, uint32_t track);

struct Demuxed {
  bool opened = false;
  VideoOut video;
  std::vector<AudioOut> audio;  // per sound stream
};

Demuxed demux(const std::string& path);

// Little-endian word at a byte offset.
uint32_t le32(const std::vector<uint8_t>& b, size_t at);

}  // namespace vz::test
