// Property-list files: sized reads, atomic writes through links, and the
// clean-up of temporaries that interrupted writes leave.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/defaults/plist_guard.h"
#include "platform/defaults/plist_value.h"
#include "platform/log.h"

namespace vz::plist {

// Reads whole property-list files under a size limit and replaces them in one step. Reading checks
// the opened descriptor, not the path, then reads to the real end even if the size has changed.
// Writing fills a temporary beside the target and renames it over the target, so a reader finds
// either the old content or the new. A process that dies in between leaves its temporary, which
// removeStaleTemporaries recognises by the name writeFileAtomically gave it; both go through
// followLinks, so they look in the same folder.
std::optional<std::string> readFileBytes(const std::filesystem::path& path, std::uint64_t maxBytes,
                                         ReadFailure* why) {
  ReadFailure ignored;
  ReadFailure& failure = why ? *why : ignored;
  failure = ReadFailure::None;
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // ENOTDIR means that a parent in the path is no folder, so the file cannot exist either.
    failure = errno == ENOENT || errno == ENOTDIR ? ReadFailure::Missing : ReadFailure::Unreadable;
    return std::nullopt;
  }
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    failure = ReadFailure::Unreadable;
    return std::nullopt;
  }
  // Opening a folder or a FIFO for reading can succeed, so the type is tested here.
  if (!S_ISREG(st.st_mode)) {
    failure = ReadFailure::NotRegular;
    // No system call failed here, so errno is set by hand for callers that report it.
    errno = EINVAL;
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    failure = ReadFailure::TooLarge;
    errno = EFBIG;
    return std::nullopt;
  }
  auto readSome = [&](char* into, std::size_t room) {
    ssize_t n;
    do n = ::read(fd, into, room);
    while (n < 0 && errno == EINTR);
    return n;
  };
  std::string bytes;
  try {
    // The size fstat gave, in one buffer...
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    while (have < bytes.size()) {
      ssize_t n = readSome(bytes.data() + have, bytes.size() - have);
      if (n < 0) {
        failure = ReadFailure::Unreadable;
        return std::nullopt;
      }
      // The file shrank after fstat; the resize below cuts off the unread zero bytes.
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    // ...then on to the end, as the file may have grown since.
    char chunk[16 * 1024];
    while (true) {
      ssize_t n = readSome(chunk, sizeof chunk);
      if (n < 0) {
        failure = ReadFailure::Unreadable;
        return std::nullopt;
      }
      if (n == 0) break;
      // Checked before appending, so growth during the read cannot pass the limit; exactly
      // maxBytes is still accepted.
      if (bytes.size() + static_cast<std::uint64_t>(n) > maxBytes) {
        failure = ReadFailure::TooLarge;
        errno = EFBIG;
        return std::nullopt;
      }
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    failure = ReadFailure::Unreadable;
    errno = ENOMEM;
    return std::nullopt;
  }
  return bytes;
}

// The reason for a failed read is dropped: a missing file and one over kMaxFileBytes both give
// nullopt.
std::optional<Value> readFile(const std::filesystem::path& path) {
  std::optional<std::string> bytes = readFileBytes(path, kMaxFileBytes);
  if (!bytes) return std::nullopt;
  return parse(*bytes);
}

// Only the last component is examined. The path need not exist: a missing file is returned as it
// is, and a dangling link gives its missing target. A chain of 39 links resolves, one of 40 gives
// nullopt.
std::optional<std::filesystem::path> followLinks(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) return at;
    std::filesystem::path target = std::filesystem::read_symlink(at, ec);
    if (ec) return std::nullopt;
    // A relative target counts from the link's own folder: "/a/link" to "data/x" gives
    // "/a/data/x".
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return std::nullopt;  // a loop of links
}

void removeStaleTemporaries(const std::filesystem::path& path) {
  std::optional<std::filesystem::path> file = followLinks(path);
  if (!file) return;
  std::filesystem::path dir = file->parent_path();
  if (dir.empty()) dir = ".";
  const std::string prefix = file->filename().string() + ".tmp-";
  std::error_code ec;
  // Collected first and unlinked afterwards, so the folder does not change while it is being
  // listed.
  std::vector<std::filesystem::path> stale;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // "<file>.tmp-PID-N": PID the writing process, N its counter.
    std::string_view rest = std::string_view(name).substr(prefix.size());
    long pid = 0;
    auto [p, err] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // For "x.tmp-123-4" pid is 123 and p stands at the second '-'. The end test must precede *p,
    // and pid must be positive because kill() takes 0 and negative numbers as process groups.
    if (err != std::errc() || pid <= 0 || p == rest.data() + rest.size() || *p != '-') continue;
    std::string_view counter(p + 1, rest.data() + rest.size() - (p + 1));
    if (counter.empty() || counter.find_first_not_of("0123456789") != std::string_view::npos) continue;
    // Another thread of this process may be writing that file now.
    if (pid == ::getpid()) continue;
    // Signal 0 only asks whether the process exists. Anything but ESRCH, such as EPERM, keeps the
    // file.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive (or not ours to ask)
    stale.push_back(it->path());
  }
  for (const std::filesystem::path& p : stale) {
    if (::unlink(p.c_str()) == 0) vz::log("property list: removed %s, left by an interrupted save", p.c_str());
  }
}

bool writeFileAtomically(const std::filesystem::path& linkOrFile, const std::string& bytes) {
  std::string why;
  if (writeFileAtomically(linkOrFile, bytes, &why)) return true;
  vz::log("property list: %s", why.c_str());
  return false;
}

bool writeFileAtomically(const std::filesystem::path& linkOrFile, const std::string& bytes, std::string* why) {
  // Shared by all threads, so two simultaneous saves of one file get different temporaries.
  static std::atomic<unsigned> counter{0};
  // A link is written through: the new file replaces its target, from a
  // temporary beside the target (a rename stays in one folder).
  std::optional<std::filesystem::path> target = followLinks(linkOrFile);
  if (!target) {
    *why = "cannot write " + linkOrFile.string() + " (too many levels of symbolic links)";
    return false;
  }
  const std::filesystem::path& path = *target;
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  // The error is not looked at: if the folder is still missing, the open below fails and reports
  // it.
  std::filesystem::create_directories(dir, ec);
  std::filesystem::path tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

  // O_EXCL refuses a name already in use. The rename brings this file's mode along, so the target
  // ends up readable by its owner only.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = "cannot create " + tmp.string() + ": " + std::strerror(errno);
    return false;
  }
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // A write may take only part of the bytes; the loop goes on from there, and an interrupted
    // call is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  const char* step = ok ? "fsync" : "write";
  if (ok && ::fsync(fd) != 0) ok = false;
  // Saved now, as close() may overwrite errno before the message is built.
  int savedErrno = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    step = "close";
    savedErrno = errno;
  }
  // Only after fsync and close have succeeded, so the target's name never moves to data whose
  // write failed.
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    step = "rename";
    savedErrno = errno;
  }
  if (!ok) {
    *why = "cannot write " + path.string() + " (" + step + ": " + std::strerror(savedErrno) + ")";
    ::unlink(tmp.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself last through a power cut. Its result does not
  // count, since the new file is already in place.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace vz::plist
