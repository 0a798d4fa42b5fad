// Whole-file decoding of a sound file (mp3, wav, ... anything libavformat
// reads) into interleaved signed 16-bit samples at the file's own rate.
//
// Thread: any. Pure apart from reading the file and one log line on failure.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz::media {

struct PcmSound {
  int sampleRate = 0;
  int channels = 0;             // 1 or 2 (more are mixed down to 2)
  std::vector<int16_t> samples; // interleaved, samples.size() == frames() * channels
  size_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

// The first audio stream of the file at path, decoded to its end. A file that
// cannot be opened, has no audio stream or no decoder gives nullopt and one log
// line naming the path and the reason. Decode errors inside the stream skip the
// damaged packet (as players do).
std::optional<PcmSound> decodeSoundFile(const std::string& path);

}  // namespace vz::media
