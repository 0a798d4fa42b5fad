// Figures for the summary line of `vuvaziv play`.
#pragma once
#include <cstdint>
#include <string>

namespace vz::cli {

// CPU seconds used so far by this process's threads named `name` (e.g. the
// decoder's "BinkAsy0"), from /proc; 0 when there is none.
double threadCpuSeconds(const std::string& name);

struct PlaySummary {
  uint64_t shown = 0;          // frames drawn
  double wallSeconds = 0;      // the whole play loop
  double decodeSeconds = 0;    // decode thread CPU time
  double uploadSeconds = 0;    // texture uploads (inside "nextFrame")
  double waitSeconds = 0;      // "nextFrame" blocked on the decode in flight
  double nextFrameSeconds = 0; // "nextFrame" calls
  double drawSeconds = 0;      // "draw" calls (to the GL's queue)
  double pngSeconds = 0;       // read-back and PNG writing
  bool haveUpload = false;     // the extension reported its upload timings
  bool recorded = false;       // the screen recorder took frames
  uint64_t recordedFrames = 0, droppedFrames = 0;
};

// "shown 60 frames in 1.23 s (48.8 fps); per frame: decode 1.20 ms, upload 0.10 ms, ..."
// and, after a recording, "; recorded 59 frames written, 0 dropped"
std::string formatSummary(const PlaySummary& s);

}  // namespace vz::cli
