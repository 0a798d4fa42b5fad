#include "platform/bundle/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vz {
namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string describe(const std::filesystem::path& path, const char* what, int err) {
  return path.string() + ": " + what + (err ? std::string(": ") + std::strerror(err) : std::string());
}

// Opened without blocking (a FIFO with no writer would hold the open), read blocking.
void blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Reads fd to its end into out, in reads of the expected size (a regular
// file's) or of 64 KiB; false with *error past `limit` or on a read error.
bool readAll(int fd, std::uint64_t expected, std::uint64_t limit, const std::filesystem::path& path,
             std::vector<std::uint8_t>& out, std::string* error) {
  out.clear();
  if (expected > limit) {
    *error = describe(path, "larger than the limit", 0);
    return false;
  }
  out.resize(std::size_t(expected));
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (out.size() >= limit) {
        // At the limit: one more byte means too large.
        std::uint8_t probe;
        ssize_t n = ::read(fd, &probe, 1);
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        *error = describe(path, n < 0 ? "cannot be read" : "larger than the limit", n < 0 ? errno : 0);
        return false;
      }
      out.resize(std::size_t(std::min<std::uint64_t>(limit, std::uint64_t(out.size()) + 65536)));
    }
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = describe(path, "cannot be read", errno);
      return false;
    }
    if (n == 0) break;
    have += std::size_t(n);
  }
  out.resize(have);
  return true;
}

}  // namespace

std::unique_ptr<MappedFile> MappedFile::open(const std::filesystem::path& path, std::string* error,
                                             std::uint64_t limit, bool limitMapped) {
  std::string ignored;
  if (!error) error = &ignored;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.fd < 0) {
    *error = describe(path, "cannot be opened", errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) {
    *error = describe(path, "cannot be examined", errno);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = describe(path, "is a directory", 0);
    return nullptr;
  }
  std::unique_ptr<MappedFile> f(new MappedFile);
  if (S_ISREG(st.st_mode)) {
    const std::uint64_t size = std::uint64_t(st.st_size);
    if (limitMapped && size > limit) {
      *error = describe(path, "larger than the limit", 0);
      return nullptr;
    }
    if (size == 0) return f;
    if (size <= std::uint64_t(SIZE_MAX)) {
      void* m = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_SHARED, fd.fd, 0);
      if (m != MAP_FAILED) {
        f->map_ = m;
        f->data_ = static_cast<const std::uint8_t*>(m);
        f->size_ = std::size_t(size);
        return f;
      }
    }
    // Not mappable here: read it, as anything else is read.
    blocking(fd.fd);
    if (!readAll(fd.fd, size, limit, path, f->bytes_, error)) return nullptr;
  } else {
    blocking(fd.fd);
    if (!readAll(fd.fd, 0, limit, path, f->bytes_, error)) return nullptr;
  }
  f->data_ = f->bytes_.data();
  f->size_ = f->bytes_.size();
  return f;
}

MappedFile::~MappedFile() {
  if (map_) ::munmap(map_, size_);
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path, std::uint64_t limit,
                                                       std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.fd < 0) {
    *error = describe(path, "cannot be opened", errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    *error = describe(path, S_ISDIR(st.st_mode) ? "is a directory" : "cannot be examined", errno);
    return std::nullopt;
  }
  blocking(fd.fd);
  std::vector<std::uint8_t> out;
  if (!readAll(fd.fd, S_ISREG(st.st_mode) ? std::uint64_t(st.st_size) : 0, limit, path, out, error))
    return std::nullopt;
  return out;
}

std::optional<std::uint64_t> regularFileSize(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::uint64_t(st.st_size);
}

}  // namespace vz
