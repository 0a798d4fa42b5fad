/*
 * Writes 16-bit little-endian samples behind 44 zero bytes, then seeks back and fills in the
 * header once the length is known. The calls go open, append as often as needed, then finish. A
 * failed write in append only clears ok_, which finish returns.
 */
#include "tools/vuvaziv/decode_wav.h"
#include <algorithm>

namespace vz::cli {
namespace {

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace

// Closes a file that finish never reached; its header is then still all zeros.
WavWriter::~WavWriter() {
  if (file_) std::fclose(file_);
}

bool WavWriter::open(const char* path) {
  file_ = std::fopen(path, "wb");
  if (!file_) return false;
  uint8_t blank[44] = {};
  ok_ = std::fwrite(blank, 1, sizeof blank, file_) == sizeof blank;
  return ok_;
}

void WavWriter::append(const int16_t* samples, size_t count, int rate, int channels) {
  if (!file_) return;
  if (!rate_) {
    rate_ = rate;
    channels_ = channels;
  }
  uint8_t buf[4096];
  while (count > 0) {
    size_t n = count < sizeof buf / 2 ? count : sizeof buf / 2;
    for (size_t i = 0; i < n; ++i) put16(buf + 2 * i, uint16_t(samples[i]));
    if (std::fwrite(buf, 2, n, file_) != n) ok_ = false;
    bytes_ += 2 * n;
    samples += n;
    count -= n;
  }
}

bool WavWriter::finish() {
  if (!file_) return false;
  // With no samples appended, the header still needs a format: mono at 44100.
  const int channels = channels_ ? channels_ : 1;
  const int rate = rate_ ? rate_ : 44100;
  uint8_t h[44];
  // Caps the length so that adding 36 for the RIFF size cannot wrap: 0xffffffd3 + 36 is
  // 0xfffffff7.
  const uint32_t data = bytes_ > 0xffffffd3u ? 0xffffffd3u : uint32_t(bytes_);
  std::copy_n("RIFF", 4, h);
  put32(h + 4, 36 + data);
  std::copy_n("WAVEfmt ", 8, h + 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, uint16_t(channels));
  put32(h + 24, uint32_t(rate));
  put32(h + 28, uint32_t(rate * channels * 2));
  put16(h + 32, uint16_t(channels * 2));
  put16(h + 34, 16);
  std::copy_n("data", 4, h + 36);
  put32(h + 40, data);
  if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, file_) != sizeof h) ok_ = false;
  if (std::fclose(file_) != 0) ok_ = false;
  file_ = nullptr;
  return ok_;
}

}  // namespace vz::cli
