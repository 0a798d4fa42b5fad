// A 16-bit PCM WAV file written as samples arrive; the sizes are patched in
// by finish().
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vz::cli {

class WavWriter {
 public:
  ~WavWriter();
  bool open(const char* path);
  // The first call fixes the rate and channel count.
  void append(const int16_t* samples, size_t count, int rate, int channels);
  // Writes the header; false when any write failed.
  bool finish();

 private:
  FILE* file_ = nullptr;
  uint64_t bytes_ = 0;
  int rate_ = 0, channels_ = 0;
  bool ok_ = true;
};

}  // namespace vz::cli
