// Command line of `vuvaziv play`.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vz::cli {

struct PlayOptions {
  std::string file;          // empty: the built-in demo scene
  std::optional<int> frames; // frames to show; absent: the file's frame count once
  std::string pngDir;        // empty: no PNGs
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
