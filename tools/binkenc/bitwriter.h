// Bit writer for Bink bitstreams: bits go least significant first, both within
// a value and within each byte (the order FFmpeg's little-endian reader uses).
#pragma once
#include <cstdint>
#include <vector>

namespace binkenc::detail {

class BitWriter {
 public:
  void put(uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) {
      if ((count_ & 7) == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() |= uint8_t(1u << (count_ & 7));
      ++count_;
    }
  }
  void put1(bool bit) { put(bit ? 1u : 0u, 1); }
  // Zero bits up to the next multiple of 32 from the start.
  void align32() {
    while (count_ & 31) put(0, 1);
  }
  uint64_t bitCount() const { return count_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t count_ = 0;
};

inline void putLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline void setLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace binkenc::detail
