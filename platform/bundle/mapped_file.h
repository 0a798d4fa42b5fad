// The bytes of a file, for reading without copies where the system allows.
//
// MappedFile::open maps a regular file read-only (MAP_SHARED, PROT_READ), so
// its bytes cost nothing until they are touched and then live in the page
// cache, shared with every other reader. Anything that cannot be mapped (a
// FIFO, a character device, a file system without mmap) is read instead, with
// sized reads up to `limit` bytes.
//
// A mapping sees the file as it is on disk: a file truncated or rewritten in
// place while mapped changes the bytes under the reader, and a read past a
// truncated end raises SIGBUS. Files that may be mapped are therefore only
// ever replaced by writing a new file and renaming it over the old one; the
// old inode, and the mapping of it, stay valid until the last reader closes.
//
// Immutable once opened; safe to read from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vz {

class MappedFile {
 public:
  // No limit on what is mapped; `limit` bounds what is read into memory (and,
  // for a regular file, its size too when `limitMapped` is set).
  static std::unique_ptr<MappedFile> open(const std::filesystem::path& path, std::string* error,
                                          std::uint64_t limit = UINT64_MAX, bool limitMapped = false);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool mapped() const { return map_ != nullptr; }

 private:
  MappedFile() = default;
  void* map_ = nullptr;
  std::vector<std::uint8_t> bytes_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// The whole content of a file with sized reads (a regular file in one read of
// its size), at most `limit` bytes: nullopt with *error when it cannot be
// opened or read, or holds more than `limit` bytes.
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path, std::uint64_t limit,
                                                       std::string* error);

// The size of a regular file (links followed) from stat, without opening it.
std::optional<std::uint64_t> regularFileSize(const std::filesystem::path& path);

}  // namespace vz
