// The scene `vuvaziv play` shows: a Bink file read into memory, or the
// built-in demo scene made with the project's encoder; and the temporary
// bundle that offers it to the extension as a data asset.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "decoder/bink_file.h"

namespace vz::cli {

struct Scene {
  std::string assetName;       // the data asset's name ("loadVideo"'s first argument)
  std::vector<uint8_t> bytes;  // the whole file
  vz::bink::FileInfo info;     // header, for the stage size and the frame rate
  double fps() const { return info.rateDen ? double(info.rateNum) / info.rateDen : 0; }
};

// Reads and checks a Bink file; nullopt with *error on failure.
std::optional<Scene> loadScene(const std::string& path, std::string* error);
// Moving colour bars, a block counter and a tone (binkenc::demoScene).
std::optional<Scene> makeDemoScene(std::string* error);

// A bundle directory in the temporary folder holding the scene as the data
// asset Assets/<assetName>; removed with its contents on destruction.
class TempBundle {
 public:
  static std::optional<TempBundle> create(const Scene& scene, std::string* error);
  ~TempBundle();
  TempBundle(TempBundle&& other) noexcept : root_(std::move(other.root_)) { other.root_.clear(); }
  TempBundle(const TempBundle&) = delete;
  TempBundle& operator=(const TempBundle&) = delete;
  TempBundle& operator=(TempBundle&&) = delete;
  const std::filesystem::path& root() const { return root_; }

 private:
  explicit TempBundle(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

}  // namespace vz::cli
