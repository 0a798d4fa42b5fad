// Decoding of a sound file (mp3, wav, ... anything libavformat reads) into
// interleaved signed 16-bit samples at the file's own rate, whole or a piece
// at a time.
//
// Thread: a SoundDecoder is used by one thread at a time; decodeSoundFile on
// any thread. Failures are one log line naming the path and the reason.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/api.h"

namespace vz::media {

struct VZ_API PcmSound {
  int sampleRate = 0;
  int channels = 0;             // 1 or 2 (more are mixed down to 2)
  std::vector<int16_t> samples; // interleaved, samples.size() == frames() * channels
  size_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

// The first audio stream of one file, decoded in order.
class VZ_API SoundDecoder {
 public:
  // Opens the file and its decoder: nullptr (logged) when the file cannot be
  // opened, has no audio stream or no decoder for it.
  static std::unique_ptr<SoundDecoder> open(const std::string& path);
  ~SoundDecoder();
  SoundDecoder(const SoundDecoder&) = delete;
  SoundDecoder& operator=(const SoundDecoder&) = delete;

  int sampleRate() const;
  int channels() const;
  // Appends at least `minSamples` interleaved samples to out, unless the
  // stream ends first; false once the stream has ended (nothing more will
  // come). A damaged packet is skipped, as players do.
  bool decodeSome(std::vector<int16_t>& out, size_t minSamples);

 private:
  struct State;
  explicit SoundDecoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The whole stream at once; nullopt (logged) as SoundDecoder::open.
VZ_API std::optional<PcmSound> decodeSoundFile(const std::string& path);

}  // namespace vz::media
