// The application bundle (NSBundle mainBundle, NSDataAsset): a directory of
// resources with an identifier, plus data assets.
//
// Layout of <root>:
//   Info.plist                  optional; CFBundleIdentifier gives the identifier
//   <subdirectory>/<name>.<ext> resources, found by URLForResource / pathForResource
//   Assets/                     the asset catalogue; more catalogue folders can be
//                               registered later (downloaded chapters)
// A data asset "<name>" in a catalogue folder is either
//   <folder>/<name>.dataset/ holding Contents.json as Xcode writes it
//       ({"data":[{"filename":"<file>", ...}], ...}) and that file, or, without a
//       usable Contents.json, exactly one other regular file; or
//   <folder>/<name>            a plain file.
// Folders are searched in order: Assets/ first, then registered ones in
// registration order.
//
// Confinement: names, extensions and subdirectories come from the scripts. A
// lookup whose pieces hold a ".." component, an absolute path or a NUL, or
// whose target resolves (through symbolic links) outside the bundle root or the
// catalogue folder it came from, finds nothing, exactly as a missing file does.
//
// Thread-safe. Lookups touch the file system each time (no cache), so files
// that appear later are found.
//
// Files of a bundle and of its catalogue folders are replaced only by rename
// (write a new file beside the old one, then rename it over): data assets are
// mapped, and a scene that plays from a mapping keeps the old file's bytes
// until it is closed, while the next lookup finds the new file. A file
// truncated or rewritten in place under a mapping would change a playing
// scene's bytes or end the process with SIGBUS; downloads already arrive by
// rename.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/bundle/mapped_file.h"
#include "platform/thread_annotations.h"

namespace vz {

// The bytes of one data asset: the file mapped read-only (see MappedFile), so
// a scene of any size costs only the pages its frames touch, or bytes held in
// memory. Immutable: callers may keep pointers into data() for as long as they
// hold the asset.
class VZ_API DataAsset {
 public:
  DataAsset(std::string name, std::vector<std::uint8_t> bytes) : name_(std::move(name)), bytes_(std::move(bytes)) {}
  DataAsset(std::string name, std::unique_ptr<MappedFile> file) : name_(std::move(name)), file_(std::move(file)) {}
  const std::string& name() const { return name_; }
  const std::uint8_t* data() const { return file_ ? file_->data() : bytes_.data(); }
  std::size_t size() const { return file_ ? file_->size() : bytes_.size(); }
  bool empty() const { return size() == 0; }
  bool mapped() const { return file_ && file_->mapped(); }

 private:
  std::string name_;
  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<MappedFile> file_;
};

class VZ_API Bundle {
 public:
  // identifier empty: taken from <root>/Info.plist's CFBundleIdentifier ("" when absent).
  explicit Bundle(std::filesystem::path root = {}, std::string identifier = {});
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  // The main bundle. Until the host configures it (its --bundle and --bundle-id
  // options) it has no root and finds nothing. configureMain re-opens the same
  // object, so references to main() stay valid; registered asset folders are dropped.
  static Bundle& main();
  static void configureMain(const std::filesystem::path& root, const std::string& identifier = {});

  void configure(const std::filesystem::path& root, const std::string& identifier = {});
  std::filesystem::path root() const;
  std::string identifier() const;

  // The resource "<name>.<ext>" (just "<name>" when ext is empty; a leading '.'
  // of ext is ignored) in subdirectory (empty: the root). Directories count as
  // resources too. nullopt when there is none or the lookup is refused.
  std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& ext,
                                                       const std::string& subdirectory = {}) const;
  // The same as an absolute "file://" URL, its path percent-escaped as NSURL does
  // (RFC 3986 path characters kept, everything else as %XX of its UTF-8 bytes);
  // a directory's URL ends in '/'.
  std::optional<std::string> URLForResource(const std::string& name, const std::string& ext,
                                            const std::string& subdirectory = {}) const;

  // The data asset of that name, mapped, or nullptr when there is none (or it
  // cannot be opened: logged).
  std::shared_ptr<const DataAsset> dataAsset(const std::string& name) const;
  // Where dataAsset(name) would read from.
  std::optional<std::filesystem::path> dataAssetPath(const std::string& name) const;
  // The size in bytes of that data asset's file (from stat: nothing is opened
  // or read), or nullopt when there is none.
  std::optional<std::uint64_t> dataAssetSize(const std::string& name) const;

  // Adds a catalogue folder (a trusted path from our own code, e.g. a
  // downloaded chapter); searched after those added earlier.
  void addAssetDirectory(const std::filesystem::path& folder);
  void removeAssetDirectory(const std::filesystem::path& folder);
  std::vector<std::filesystem::path> assetDirectories() const;

 private:
  mutable vz::Mutex mutex_;
  std::filesystem::path root_ GUARDED_BY(mutex_);
  std::string identifier_ GUARDED_BY(mutex_);
  std::vector<std::filesystem::path> extraAssetDirs_ GUARDED_BY(mutex_);
};

// "file://" URL of an absolute path, percent-escaped as Bundle::URLForResource does.
VZ_API std::string fileURLForPath(const std::filesystem::path& absolutePath, bool isDirectory = false);

}  // namespace vz
