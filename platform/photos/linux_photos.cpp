// The Linux photo album: PNG files in a pictures folder, each moved into
// place only when whole.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/dispatch/dispatch.h"
#include "platform/user_dirs.h"
#include "platform/time_text.h"
#include "platform/log.h"
#include "platform/photos/photos.h"

namespace vz::photos {
namespace {

Error folderError(const std::filesystem::path& dir, int err) {
  return Error{err, "The picture could not be saved in " + dir.string() + ": " + std::strerror(err) + ".",
               err == ENOSPC ? "Free some space on the disk and try again."
                             : "Check that the pictures folder exists and can be written, or choose another one."};
}

bool writeAll(int fd, const std::uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += k;
    n -= size_t(k);
  }
  return true;
}

// Writes `png` into dir under a name not yet taken. The temporary file is
// linked under the final name (link() never replaces an existing file) and
// then removed, so no picture is ever overwritten or seen half written.
std::optional<Error> savePNG(const std::filesystem::path& dir, const std::vector<std::uint8_t>& png) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The folder's own failure ("Read-only file system"), not the file's that follows from it.
  if (ec) return folderError(dir, ec.value());
  removeAbandonedFiles(dir, ".vuvaziv-picture-", std::chrono::hours(1));  // of writers killed mid-write
  std::string tmp = (dir / ".vuvaziv-picture-XXXXXX").string();
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return folderError(dir, errno);
  ::fchmod(fd, 0644);
  bool ok = writeAll(fd, png.data(), png.size()) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return folderError(dir, err);
  }
  const std::string base = timeText("VuvaZIV %Y-%m-%d at %H.%M.%S", false);
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path name = dir / (n == 1 ? base + ".png" : base + " " + std::to_string(n) + ".png");
    if (::link(tmp.c_str(), name.c_str()) == 0) {
      ::unlink(tmp.c_str());
      vz::log("[photos] saved %s", name.c_str());
      return std::nullopt;
    }
    if (errno != EEXIST) {
      err = errno;
      ::unlink(tmp.c_str());
      return folderError(dir, err);
    }
  }
  ::unlink(tmp.c_str());
  return folderError(dir, EEXIST);
}

class FolderLibrary : public Library {
 public:
  explicit FolderLibrary(std::filesystem::path dir) : dir_(std::move(dir)) {}

  void saveImage(std::shared_ptr<const ui::Image> image, SaveCompletion completion) override {
    dispatch::globalAsync([dir0 = dir_, image, completion] {
      const std::filesystem::path dir = dir0.empty() ? defaultPicturesDir() : dir0;
      std::optional<Error> error;
      std::vector<std::uint8_t> png;
      if (image) png = encodePNG(*image);
      if (png.empty()) error = Error{-1, "The picture could not be encoded.", "Take the picture again."};
      else error = savePNG(dir, png);
      if (error) vz::log("[photos] %s", error->description.c_str());
      if (completion) completion(error);
    });
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace

std::shared_ptr<Library> makeFolderLibrary(std::filesystem::path dir) {
  return std::make_shared<FolderLibrary>(std::move(dir));
}

std::filesystem::path defaultPicturesDir() { return userDir("PICTURES", "Pictures"); }

}  // namespace vz::photos
