/*
 * Prepares a scene in two steps. loadScene or makeDemoScene first yields a Scene whose header has
 * been parsed, then SceneAssets::offer makes it reachable by name through the main bundle and
 * keeps it so for the life of the returned object. An empty assetFolder is what tells offer that
 * the bytes come from memory and need a folder of their own. Failures come back as nullopt with
 * the message in *error.
 */
#include "tools/vuvaziv/play_scene.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>

#include "platform/bundle/bundle.h"
#include "tools/binkenc/binkenc.h"

namespace vz::cli {
namespace fs = std::filesystem;

namespace {

// pread of exactly `size` bytes at `at`.
bool readAt(int fd, uint64_t at, size_t size, std::vector<uint8_t>& out) {
  out.resize(size);
  size_t have = 0;
  while (have < size) {
    ssize_t n = ::pread(fd, out.data() + have, size - have, off_t(at + have));
    // A signal can interrupt the call before anything is read, so that case is retried. A result
    // of 0 is the end of the file and counts as failure: asking for 100 bytes where 60 remain
    // returns false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += size_t(n);
  }
  return true;
}

// `shown` is the path as the user gave it, for messages.
std::optional<vz::bink::FileInfo> probeHeader(const fs::path& path, const std::string& shown, std::string* error) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
  // keeps a terminal from becoming the controlling one. The type is checked on the open
  // descriptor, so the check and the reads concern the same file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    *error = "cannot open " + shown + " (not a readable regular file)";
    return std::nullopt;
  }
  std::optional<vz::bink::FileInfo> info;
  std::vector<uint8_t> head;
  // This text stands when the first read fails; the later steps replace it with their own reason.
  std::string why = "shorter than its header";
  if (readAt(fd, 0, vz::bink::kHeaderSize, head)) {
    info = vz::bink::parseHeader(head.data(), head.size(), &why);
    if (info) {
      // The tables, or as much of them as the file holds (parseTables names a cut).
      const uint64_t after = uint64_t(st.st_size) - vz::bink::kHeaderSize;
      const uint64_t tables = std::min(vz::bink::tablesSize(*info), after);
      if (!readAt(fd, vz::bink::kHeaderSize, size_t(tables), head)) {
        why = "cannot read its tables";
        info.reset();
      } else if (!vz::bink::parseTables(*info, head.data(), head.size(), uint64_t(st.st_size), &why) ||
                 !vz::bink::pictureSizeFits(*info, &why)) {
        info.reset();
      }
    }
  }
  ::close(fd);
  if (!info) *error = shown + ": not a playable Bink file: " + why;
  return info;
}

}  // namespace

std::optional<Scene> loadScene(const std::string& path, std::string* error) {
  std::error_code ec;
  // Links resolved: the bundle confines an asset to its folder.
  const fs::path real = fs::canonical(path, ec);
  if (ec) {
    *error = "cannot open " + path + " (not a readable regular file)";
    return std::nullopt;
  }
  std::optional<vz::bink::FileInfo> info = probeHeader(real, path, error);
  if (!info) return std::nullopt;
  Scene scene;
  // Name and folder both come from the resolved path: a link a.bik to /v/b.bik gives the asset
  // b.bik in /v.
  scene.assetName = real.filename().string();
  scene.assetFolder = real.parent_path();
  scene.info = std::move(*info);
  return scene;
}

std::optional<Scene> makeDemoScene(std::string* error) {
  binkenc::Result demo = binkenc::demoScene();
  if (!demo.ok) {
    *error = "cannot make the demo scene: " + demo.error;
    return std::nullopt;
  }
  std::string why;
  auto info = vz::bink::parseImage(demo.bytes.data(), demo.bytes.size(), &why);
  if (!info) {
    *error = "the demo scene is not a playable Bink file: " + why;
    return std::nullopt;
  }
  Scene scene;
  scene.assetName = "demo";
  scene.bytes = std::move(demo.bytes);
  scene.info = std::move(*info);
  return scene;
}

std::optional<SceneAssets> SceneAssets::offer(const Scene& scene, std::string* error) {
  // Built before anything is registered or created, so an early return runs the destructor, which
  // undoes just what the two paths record by then.
  SceneAssets assets;
  if (scene.assetFolder.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "vuvaziv-play-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
    if (!::mkdtemp(tmpl.data())) {
      *error = "cannot make a temporary folder for the demo scene";
      return std::nullopt;
    }
    assets.temporary_ = tmpl;
    std::ofstream out(assets.temporary_ / scene.assetName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(scene.bytes.data()), static_cast<std::streamsize>(scene.bytes.size()));
    // Closing flushes the buffer, so the test below also catches a write that fails only at that
    // point, such as on a full disk.
    out.close();
    if (!out) {
      *error = "cannot write the demo scene into " + assets.temporary_.string();
      return std::nullopt;
    }
    assets.folder_ = assets.temporary_;
  } else {
    assets.folder_ = scene.assetFolder;
  }
  vz::Bundle& bundle = vz::Bundle::main();
  const bool added = [&] {
    for (const fs::path& f : bundle.assetDirectories())
      if (f == assets.folder_) return false;
    return true;
  }();
  if (added) bundle.addAssetDirectory(assets.folder_);
  else assets.folder_.clear();  // someone else's registration: leave it
  // The name must lead back to this very file: a "<name>.dataset" folder
  // beside it, or an earlier folder with the same name, would win.
  std::optional<fs::path> found = bundle.dataAssetPath(scene.assetName);
  // folder_ cannot be used here, since it is empty when the folder was registered already.
  const fs::path expected = (scene.assetFolder.empty() ? assets.temporary_ : scene.assetFolder) / scene.assetName;
  std::error_code ec;
  // Compares the files themselves, not the spelling of their paths; an error in the comparison
  // yields false and so counts as a mismatch.
  if (!found || !fs::equivalent(*found, expected, ec)) {
    *error = "the bundle finds another asset under the name " + scene.assetName +
             (found ? " (" + found->string() + ")" : std::string());
    return std::nullopt;
  }
  return assets;
}

SceneAssets::~SceneAssets() {
  // The registration goes first, so the bundle does not list a deleted folder. The error_code form
  // of remove_all reports failure without throwing a filesystem error out of the destructor.
  if (!folder_.empty()) vz::Bundle::main().removeAssetDirectory(folder_);
  std::error_code ec;
  if (!temporary_.empty()) fs::remove_all(temporary_, ec);
}

}  // namespace vz::cli
