// Lines of text laid out for drawing: UTF-8 in, shaped runs out, wrapped at
// spaces to a width and cut with an ellipsis where they do not fit.
//
// Thread: the host's main thread (it uses the font engine). All lengths are
// in points; the runs are shaped at `scale` pixels a point, so what is
// measured is what is drawn.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "host/gl/font_engine.h"
#include "platform/api.h"

namespace vz::gl {

enum class TextAlign { Left, Center, Right };

struct TextStyle {
  float pointSize = 15;
  FontWeight weight = FontWeight::Regular;
  TextAlign align = TextAlign::Left;
  float maxWidth = 0;  // points; 0 or less: no limit
  int maxLines = 1;    // 0: as many as it needs
};

struct LaidLine {
  ShapedRun run;       // positions in pixels (shaped at the layout's pixel size)
  std::string text;    // what the line shows (an ellipsis included)
  float x = 0;         // points from the left of the box to the run's start (alignment)
  float baseline = 0;  // points from the top of the block
};

struct TextLayout {
  std::vector<LaidLine> lines;
  float width = 0, height = 0;  // points: the widest line, the lines' height
  float pixelSize = 0;          // the size the runs were shaped at
  float scale = 1;              // pixels a point
  bool cut = false;             // some text did not fit (an ellipsis shows it)
  bool ok = false;              // false without a font engine: nothing to draw
};

// Lays out `text` in `style` at `scale` pixels a point. Newlines end lines.
VZ_API TextLayout layoutText(std::string_view text, const TextStyle& style, float scale = 1);

}  // namespace vz::gl
