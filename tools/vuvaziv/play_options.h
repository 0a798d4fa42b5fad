// Command line of `vuvaziv play`.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host_options.h"
#include "tools/options/options.h"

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

// The command line of `vuvaziv play`: its own options set `options`; with
// `host`, the host options too (but those play sets itself: --bundle is
// play's own, --window and --gl follow from play's --window).
opt::Program playProgram(PlayOptions& options, host::HostOptions* host);
// What no single option can check: one FILE, --asset with --bundle and
// without FILE. The message on failure.
std::optional<std::string> finishPlayOptions(PlayOptions& options, const std::vector<std::string>& operands);

// Parses the arguments after "play" (play's own options only), quietly:
// nullopt with *error set on a bad option.
std::optional<PlayOptions> parsePlayOptions(const std::vector<std::string>& args, std::string* error);

}  // namespace vz::cli
