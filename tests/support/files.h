// Whole-file helpers for the tests: read a file, write one (its folders made
// as needed). Paths may be std::string or std::filesystem::path.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace vz::test {

// The file's bytes; empty when it cannot be read. One sized read: large
// files (a video) are read at once.
inline std::vector<uint8_t> readBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? std::streamoff(in.tellg()) : 0;
  std::vector<uint8_t> bytes(size > 0 ? size_t(size) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  bytes.resize(in ? bytes.size() : size_t(in.gcount()));
  return bytes;
}
inline std::string readText(const std::filesystem::path& p) {
  const std::vector<uint8_t> bytes = readBytes(p);
  return std::string(bytes.begin(), bytes.end());
}

// Replaces the file with `bytes`, making its folders; false when it cannot.
inline bool writeFile(const std::filesystem::path& p, const void* bytes, size_t size) {
  std::error_code ec;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(bytes), std::streamsize(size));
  return out.good();
}
inline bool writeFile(const std::filesystem::path& p, std::string_view bytes) {
  return writeFile(p, bytes.data(), bytes.size());
}
inline bool writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  return writeFile(p, bytes.data(), bytes.size());
}

}  // namespace vz::test
