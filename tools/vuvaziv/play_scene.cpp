#include "tools/vuvaziv/play_scene.h"

#include <cstdlib>
#include <fstream>

#include "platform/defaults/plist_value.h"
#include "tools/binkenc/binkenc.h"

namespace vz::cli {
namespace fs = std::filesystem;

namespace {

std::optional<Scene> fromBytes(std::string name, std::vector<uint8_t> bytes, std::string* error) {
  std::string why;
  auto info = vz::bink::parseImage(bytes.data(), bytes.size(), &why);
  if (!info) {
    *error = "not a playable Bink file: " + why;
    return std::nullopt;
  }
  Scene scene;
  scene.assetName = std::move(name);
  scene.bytes = std::move(bytes);
  scene.info = std::move(*info);
  return scene;
}

}  // namespace

std::optional<Scene> loadScene(const std::string& path, std::string* error) {
  std::optional<std::string> file = vz::plist::readFileBytes(path);
  if (!file) {
    *error = "cannot open " + path + " (not a readable regular file)";
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(file->begin(), file->end());
  std::string name = fs::path(path).stem().string();
  if (name.empty() || name[0] == '.') name = "scene";
  auto scene = fromBytes(name, std::move(bytes), error);
  if (!scene) *error = path + ": " + *error;
  return scene;
}

std::optional<Scene> makeDemoScene(std::string* error) {
  binkenc::Result demo = binkenc::demoScene();
  if (!demo.ok) {
    *error = "cannot make the demo scene: " + demo.error;
    return std::nullopt;
  }
  return fromBytes("demo", std::move(demo.bytes), error);
}

std::optional<TempBundle> TempBundle::create(const Scene& scene, std::string* error) {
  std::string tmpl = (fs::temp_directory_path() / "vuvaziv-play-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    *error = "cannot make a temporary bundle directory";
    return std::nullopt;
  }
  TempBundle bundle{fs::path(tmpl)};
  std::error_code ec;
  fs::create_directories(bundle.root_ / "Assets", ec);
  std::ofstream out(bundle.root_ / "Assets" / scene.assetName, std::ios::binary);
  out.write(reinterpret_cast<const char*>(scene.bytes.data()), static_cast<std::streamsize>(scene.bytes.size()));
  out.close();
  if (ec || !out) {
    *error = "cannot write the scene into " + bundle.root_.string();
    return std::nullopt;
  }
  return bundle;
}

TempBundle::~TempBundle() {
  std::error_code ec;
  if (!root_.empty()) fs::remove_all(root_, ec);
}

}  // namespace vz::cli
