// Command line of `vuvaziv play`.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz::cli {

// One --call: a console line made just before host frame `frame` (1-based).
struct PlayCall {
  uint64_t frame = 1;
  std::string line;  // "CONTEXT FUNCTION ARG..." in the console's syntax
};

struct PlayOptions {
  std::string file;          // empty: the built-in demo scene (or --asset)
  std::string bundleDir;     // --bundle: the game's bundle (empty: a temporary one)
  std::string asset;         // --asset: the scene is this data asset of the bundle
  std::vector<PlayCall> calls;  // in the order given
  std::optional<int> frames; // frames to show; absent: the file's frame count once
  std::string pngDir;        // empty: no PNGs
  std::string timingFile;    // --timing: each frame's deadline, present time and lead over the sound
  bool window = false;
  float rect[4] = {0, 0, 1, 1};  // "setdraw" x0, y0, x1, y1
  int width = 0, height = 0;     // stage size; 0: the video's output size
  // Pacing at the file's frame rate: always in a window (someone watches)
  // unless PNGs are written; headless only without --frames and --png.
  bool paced() const { return pngDir.empty() && (window || !frames); }
};

// Parses the arguments after "play". nullopt with *error set on a bad option.
std::optional<PlayOptions> parsePlayOptions(const std::vector<std::string>& args, std::string* error);

}  // namespace vz::cli
