/*
 * Breaks text into lines at newlines and spaces, shortens those that are too wide, then shapes and
 * places each one. Breaking measures candidates with the same engine, pixel size and weight that
 * produce the final runs. Measuring and placing are in points; the engine's pixel values are
 * divided by scale.
 */
#include "host/gl/text_layout.h"

#include <algorithm>
#include <cmath>

namespace vz::gl {
namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026

// Drops the last code point (a UTF-8 sequence, however broken).
void popCodePoint(std::string& s) {
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  // Continuation bytes (10xxxxxx) are gone by now, so this removes the lead byte: for C3 A9, first
  // A9, then C3.
  if (!s.empty()) s.pop_back();
}

struct Shaper {
  FontEngine& engine;
  float pixelSize, scale;
  FontWeight weight;
  // Shapes the whole string each time, because kerning and ligatures make widths of parts not add
  // up.
  float width(const std::string& s) const { return engine.shape(s, pixelSize, weight).advance / scale; }
  // s, shortened until it fits with an ellipsis after it.
  std::string cut(std::string s, float maxWidth) const {
    while (!s.empty() && width(s + kEllipsis) > maxWidth) popCodePoint(s);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    // When not even one character fits, this is the ellipsis alone, which may itself be wider than
    // maxWidth.
    return s + kEllipsis;
  }
};

}  // namespace

TextLayout layoutText(std::string_view text, const TextStyle& style, float scale) {
  TextLayout out;
  FontEngine* engine = fontEngine();
  if (!engine || !(style.pointSize > 0) || !(scale > 0)) return out;
  out.scale = scale;
  // Rounded to quarter pixels, at least 1: 13 points at scale 1.3 is 16.9 and becomes 17.
  out.pixelSize = std::max(1.f, std::round(style.pointSize * scale * 4) / 4);
  const Shaper shaper{*engine, out.pixelSize, scale, style.weight};
  const bool bounded = style.maxWidth > 0;
  const size_t limit = style.maxLines > 0 ? size_t(style.maxLines) : SIZE_MAX;

  // Words wrap greedily; a word longer than the width is a line of its own, cut.
  std::vector<std::string> lines;
  bool cut = false;
  size_t at = 0;
  // The <= lets empty text through once, giving one empty line with a height.
  while (at <= text.size() && !cut) {
    size_t nl = text.find('\n', at);
    std::string_view para = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    std::string line;
    size_t w = 0;
    bool any = false;
    while (w <= para.size()) {
      size_t sp = para.find(' ', w);
      std::string word(para.substr(w, sp == std::string_view::npos ? std::string_view::npos : sp - w));
      // Two spaces in a row yield an empty word, so "a  b" keeps both when it is joined again.
      w = sp == std::string_view::npos ? para.size() + 1 : sp + 1;
      std::string candidate = any ? line + " " + word : word;
      // The first word is taken whatever its width, or the loop would push empty lines; the pass
      // after the loop cuts it. With maxWidth 100, "aa bb" at 80 stays, and if "cc" makes it 110,
      // "cc" starts the next line.
      if (!bounded || !any || shaper.width(candidate) <= style.maxWidth) {
        line = std::move(candidate);
        any = true;
        continue;
      }
      lines.push_back(std::move(line));
      if (lines.size() == limit) {
        // The last line allowed takes the rest, cut.
        std::string rest = lines.back() + " " + word;
        if (w <= para.size()) rest += " " + std::string(para.substr(w));
        lines.back() = shaper.cut(rest, style.maxWidth);
        cut = true;
        break;
      }
      line = std::move(word);
    }
    if (cut) break;
    if (lines.size() == limit) {
      lines.back() = shaper.cut(lines.back() + " " + line, style.maxWidth > 0 ? style.maxWidth : 1e9f);
      cut = true;
      break;
    }
    lines.push_back(std::move(line));
  }
  for (std::string& l : lines)
    if (bounded && shaper.width(l) > style.maxWidth) {
      // Takes off an ellipsis already there (3 bytes in UTF-8) so that the new cut does not double
      // it.
      if (l.size() >= 3 && l.compare(l.size() - 3, 3, kEllipsis) == 0) l.resize(l.size() - 3);
      l = shaper.cut(l, style.maxWidth);
      cut = true;
    }

  const FontMetrics m = engine->metrics(out.pixelSize, style.weight);
  const float lineHeight = m.lineHeight / scale, ascent = m.ascent / scale;
  for (size_t i = 0; i < lines.size(); ++i) {
    LaidLine l;
    l.run = engine->shape(lines[i], out.pixelSize, style.weight);
    l.text = std::move(lines[i]);
    // With ascent 12 and line height 18 the baselines are at 12, 30 and 48.
    l.baseline = ascent + float(i) * lineHeight;
    out.width = std::max(out.width, l.run.advance / scale);
    out.lines.push_back(std::move(l));
  }
  // Without a maximum width, lines align against the widest one. In a box of 100 a line of 60
  // starts at 20 centered and at 40 right-aligned.
  const float box = bounded ? style.maxWidth : out.width;
  for (LaidLine& l : out.lines) {
    const float w = l.run.advance / scale;
    l.x = style.align == TextAlign::Left ? 0 : style.align == TextAlign::Center ? (box - w) / 2 : box - w;
  }
  out.height = float(out.lines.size()) * lineHeight;
  out.cut = cut;
  out.ok = true;
  return out;
}

}  // namespace vz::gl
