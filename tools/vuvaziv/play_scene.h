// The scene `vuvaziv play` shows and how it reaches the extension as a data
// asset. A Bink file stays where it is: only its header and tables are read
// here, its own folder is registered as an asset folder of the main bundle,
// and the extension maps the file when "loadVideo" opens it. Nothing is
// copied or written. The built-in demo scene, made in memory with the
// project's encoder, is put into a small temporary bundle.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "decoder/bink_file.h"

namespace vz::cli {

struct Scene {
  std::string assetName;              // the data asset's name ("loadVideo"'s first argument)
  std::filesystem::path assetFolder;  // a file's own folder (registered with the bundle); empty for the demo
  std::vector<uint8_t> bytes;         // the demo scene's bytes; empty for a file
  vz::bink::FileInfo info;            // header, for the stage size and the frame rate
  double fps() const { return info.rateDen ? double(info.rateNum) / info.rateDen : 0; }
};

// Checks a Bink file's header and tables (reading nothing else); nullopt
// with *error on failure.
std::optional<Scene> loadScene(const std::string& path, std::string* error);
// Moving colour bars, a block counter and a tone (binkenc::demoScene).
std::optional<Scene> makeDemoScene(std::string* error);

// Offers the scene to the extension through the main bundle, which the host
// has configured: a file's folder is registered as an asset folder (and
// checked to give back that very file under assetName); the demo's bytes go
// into a temporary bundle folder, registered the same way. Undone on destruction.
class SceneAssets {
 public:
  static std::optional<SceneAssets> offer(const Scene& scene, std::string* error);
  ~SceneAssets();
  SceneAssets(SceneAssets&& other) noexcept
      : folder_(std::move(other.folder_)), temporary_(std::move(other.temporary_)) {
    other.folder_.clear();
    other.temporary_.clear();
  }
  SceneAssets(const SceneAssets&) = delete;
  SceneAssets& operator=(const SceneAssets&) = delete;
  SceneAssets& operator=(SceneAssets&&) = delete;

 private:
  SceneAssets() = default;
  std::filesystem::path folder_;     // registered with the main bundle
  std::filesystem::path temporary_;  // the demo's folder, removed with its contents
};

}  // namespace vz::cli
