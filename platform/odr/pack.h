// Chapter packs: the files of one on-demand tag with a manifest, as a static
// web server (or a CDN) serves them and as the cache keeps them.
//
//   <base URL>/<tag>/manifest.plist   the manifest (XML property list)
//   <base URL>/<tag>/<name>           each file it lists, names percent-escaped
//
// The manifest: {format = 1; tag = "C3"; files = ({name = "scene1"; size = 1234;
// sha256 = "<64 lowercase hex digits>"}, ...)}. Names are relative paths with
// '/' between folders: never absolute, never with an empty, "." or ".." part,
// a backslash or a NUL, never the manifest's own name or the downloader's
// folder of files still arriving (".download") at the top, never both a file
// and a folder. So no name can place a file outside its pack's folder, and no
// file can be taken for the downloader's own.
//
// A pack folder is whole when its manifest is there and every file listed has
// its size and SHA-256; the manifest is written last.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/api.h"

namespace vz::odr {

inline constexpr const char* kManifestName = "manifest.plist";
// Inside a pack being downloaded: the files still arriving (http_service.h).
inline constexpr const char* kDownloadFolderName = ".download";

struct VZ_API PackFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;  // lowercase hex
};

struct VZ_API Manifest {
  std::string tag;
  std::vector<PackFile> files;
  std::uint64_t totalBytes() const;
};

// A tag usable as a folder and URL part: letters, digits, '.', '_', '-', not
// starting with '.', 1 to 64 characters.
VZ_API bool validTag(const std::string& tag);
// A file name a manifest may hold (see above), alone; in well-formed UTF-8 (a
// property list's text), so that the manifest lists the file by its own name.
VZ_API bool validPackName(const std::string& name);

// The manifest's property-list form, and back. parseManifest checks every
// rule above and that the tag is `expectedTag`; nullopt with `error` set otherwise.
VZ_API std::string manifestBytes(const Manifest& manifest);
VZ_API std::optional<Manifest> parseManifest(const std::string& bytes, const std::string& expectedTag, std::string* error);

class Digest;  // http_backend.h

// SHA-256 through OpenSSL's libcrypto (in libvzodr_http.so, loaded by the
// first one made). Without it the hash is not valid(): hex() is "" and
// hashFile fails, so nothing checks as whole.
class VZ_API Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  // Lowercase hex of the digest; the hash starts over afterwards.
  std::string hex();
  void reset();
  bool valid() const { return digest_ != nullptr; }

 private:
  std::unique_ptr<Digest> digest_;  // the module's, or null
};

// Feeds the first `limit` bytes of a file (all when nullopt) into `hash`;
// the number of bytes read, or nullopt when it cannot be read (or the hash is not valid()).
VZ_API std::optional<std::uint64_t> hashFile(const std::filesystem::path& path, Sha256& hash,
                                             std::optional<std::uint64_t> limit = std::nullopt);

// Checks that every file of `manifest` is in `folder` with its size and sum;
// false with `error` naming the first that is not.
VZ_API bool verifyPackFiles(const std::filesystem::path& folder, const Manifest& manifest, std::string* error);
// The manifest of a whole pack folder, or nullopt (with `error`) when the
// folder is missing, partial or damaged.
VZ_API std::optional<Manifest> readWholePack(const std::filesystem::path& folder, const std::string& tag, std::string* error);

// Writes the pack of the files below `source` (every regular file, names
// relative to it) as <outDir>/<tag>/, replacing a pack already there only once
// the new one is whole. Returns its manifest, or nullopt with `error`.
// The pack is readable by everyone (files 0644, folders 0755), so a web server
// running as another user can serve it. A name a manifest may not hold, and a
// symbolic link that leads outside `source`, are refused; a link to a file
// inside it is packed as that file, a link to a folder is not followed.
VZ_API std::optional<Manifest> writePack(const std::filesystem::path& source, const std::string& tag,
                                         const std::filesystem::path& outDir, std::string* error);

// The URL of a file of a pack: base (a trailing '/' optional), tag, name with
// each part percent-escaped (RFC 3986 unreserved characters kept).
VZ_API std::string packURL(const std::string& baseURL, const std::string& tag, const std::string& name);

}  // namespace vz::odr
