// The host's text on the real font stack and GL: a label drawn by the
// compositor and read back against FreeType's own raster of the same glyphs
// (the font fontconfig found, laid out on the CPU here), accents included;
// the layout's wrapping and ellipsis; button titles.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/gl/compositor.h"
#include "host/gl/framebuffer.h"
#include "host/gl/gl_context.h"
#include "host/gl/text_layout.h"
#include "platform/ui/view.h"

namespace vz::test {
namespace {

constexpr int kW = 320, kH = 64;
constexpr float kPx = 28;

// Code points of a UTF-8 string (valid input only: the test's own texts).
std::vector<uint32_t> codePoints(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += size_t(n);
  }
  return out;
}

// Coverage of `text` as FreeType rasters it, pen advancing glyph by glyph,
// the line centred vertically in kH as a label centres it.
std::vector<double> cpuRaster(const std::string& fontFile, const std::string& text) {
  std::vector<double> out(size_t(kW) * kH, 0);
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  EXPECT_EQ(FT_New_Face(lib, fontFile.c_str(), 0, &face), 0);
  FT_Set_Char_Size(face, 0, FT_F26Dot6(kPx * 64), 72, 72);
  const double height = face->size->metrics.height / 64.0, ascent = face->size->metrics.ascender / 64.0;
  const double baseline = (kH - height) / 2 + ascent;
  double pen = 0;
  FT_UInt previous = 0;
  for (uint32_t cp : codePoints(text)) {
    const FT_UInt glyph = FT_Get_Char_Index(face, cp);
    FT_Vector kern{0, 0};
    if (previous && FT_HAS_KERNING(face)) FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kern);
    pen += kern.x / 64.0;
    previous = glyph;
    FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT);
    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
    const FT_Bitmap& b = face->glyph->bitmap;
    for (unsigned y = 0; y < b.rows; ++y)
      for (unsigned x = 0; x < b.width; ++x) {
        const int px = int(std::lround(pen)) + face->glyph->bitmap_left + int(x);
        const int py = int(std::lround(baseline)) - face->glyph->bitmap_top + int(y);
        if (px >= 0 && px < kW && py >= 0 && py < kH) out[size_t(py) * kW + px] += b.buffer[y * b.pitch + x] / 255.0;
      }
    pen += face->glyph->advance.x / 64.0;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return out;
}

double psnr(const std::vector<double>& a, const std::vector<double>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  se /= double(a.size());
  return se == 0 ? 99 : 10 * std::log10(1 / se);
}

class Text : public ::testing::Test {
 protected:
  void SetUp() override {
    gl_ = gl::GlContext::createHeadless(kW, kH);
    ASSERT_TRUE(gl_);
    compositor_ = gl::Compositor::create();
    target_ = gl::Framebuffer::create(kW, kH);
    ASSERT_TRUE(compositor_ && target_);
    ASSERT_TRUE(gl::fontEngine()) << "no font: fontconfig, FreeType or HarfBuzz missing";
  }
  // White text on black, drawn by the compositor; the red channel as coverage.
  std::vector<double> drawn(const std::shared_ptr<ui::View>& content) {
    auto root = ui::View::create(ui::Rect(0, 0, kW, kH));
    root->addSubview(content);
    compositor_->draw(*root, *target_, ui::Color::black(), true);
    std::vector<uint8_t> px = target_->read();  // rows bottom up as GL keeps them; drawn top row first
    std::vector<double> out(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) out[size_t(y) * kW + x] = px[(size_t(kH - 1 - y) * kW + x) * 4] / 255.0;
    return out;
  }
  std::unique_ptr<gl::GlContext> gl_;
  std::unique_ptr<gl::Compositor> compositor_;
  std::unique_ptr<gl::Framebuffer> target_;
};

TEST_F(Text, ALabelMatchesFreeTypesRasterOfTheSameGlyphs) {
  const std::string font = gl::fontEngine()->fontFile(gl::FontWeight::Regular);
  for (const std::string text : {"Continue", "\xC3\x89" "cran r\xC3\xA9" "essay\xC3\xA9"}) {  // Écran réessayé
    auto label = ui::Label::create(ui::Rect(0, 0, kW, kH), text);
    label->style().fontSize = kPx;
    label->style().color = ui::Color::white();
    const std::vector<double> gpu = drawn(label), cpu = cpuRaster(font, text);
    double inkGpu = 0, inkCpu = 0;
    for (size_t i = 0; i < gpu.size(); ++i) inkGpu += gpu[i], inkCpu += cpu[i];
    EXPECT_GT(inkCpu, 100) << text;
    EXPECT_NEAR(inkGpu / inkCpu, 1.0, 0.03) << text;
    EXPECT_GT(psnr(gpu, cpu), 26) << text;  // kerning rounds a little differently in HarfBuzz
    // Another text in the same place is far off: the comparison sees the glyphs.
    EXPECT_LT(psnr(gpu, cpuRaster(font, "Cancel")), 20) << text;
  }
}

TEST_F(Text, OpacityAndTransformsApplyToText) {
  auto label = ui::Label::create(ui::Rect(0, 0, kW, kH), "Continue");
  label->style().fontSize = kPx;
  label->style().color = ui::Color::white();
  double full = 0, half = 0, hiddenInk = 0;
  for (double v : drawn(label)) full += v;
  label->setAlpha(0.5);
  for (double v : drawn(label)) half += v;
  EXPECT_NEAR(half / full, 0.5, 0.02);
  label->setAlpha(1);
  // Turned half round about its centre: the ink is the same, upside down and mirrored.
  const std::vector<double> upright = drawn(label);
  label->setTransform(ui::AffineTransform::rotation(M_PI));
  const std::vector<double> turned = drawn(label);
  std::vector<double> back(turned.size());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) back[size_t(y) * kW + x] = turned[size_t(kH - 1 - y) * kW + (kW - 1 - x)];
  EXPECT_GT(psnr(upright, back), 25);
  label->setHidden(true);
  for (double v : drawn(label)) hiddenInk += v;
  EXPECT_EQ(hiddenInk, 0);
}

TEST_F(Text, ButtonsShowTheirTitles) {
  auto button = ui::Button::create(ui::Rect(0, 0, kW, kH));
  double ink = 0;
  for (double v : drawn(button)) ink += v;
  EXPECT_EQ(ink, 0);
  button->setTitle("Continue");
  for (double v : drawn(button)) ink += v;
  EXPECT_GT(ink, 50);
}

TEST(TextLayout, WrapsAtSpacesAndCutsWithAnEllipsis) {
  ASSERT_TRUE(gl::fontEngine());
  gl::TextStyle style;
  style.pointSize = 13;
  const std::string message = "The resources tagged C2 could not be loaded. The server has no such file.";
  gl::TextLayout one = gl::layoutText(message, style);
  ASSERT_TRUE(one.ok);
  ASSERT_EQ(one.lines.size(), 1u);
  EXPECT_FALSE(one.cut);
  const float full = one.width;

  struct Case {
    float width;
    int lines;
    size_t expectLines;
    bool cut;
  };
  for (const Case c : {Case{full + 1, 1, 1, false}, Case{full / 2.5f, 0, 3, false}, Case{full / 2.5f, 2, 2, true},
                       Case{full / 3, 1, 1, true}}) {
    style.maxWidth = c.width;
    style.maxLines = c.lines;
    gl::TextLayout l = gl::layoutText(message, style);
    ASSERT_TRUE(l.ok);
    EXPECT_GE(l.lines.size(), c.expectLines) << c.width << " " << c.lines;
    if (c.lines) {
      EXPECT_EQ(l.lines.size(), c.expectLines) << c.width << " " << c.lines;
    }
    EXPECT_EQ(l.cut, c.cut) << c.width << " " << c.lines;
    for (const gl::LaidLine& line : l.lines) EXPECT_LE(line.run.advance, c.width + 0.01f) << line.text;
    const std::string& last = l.lines.back().text;
    EXPECT_EQ(last.size() >= 3 && last.compare(last.size() - 3, 3, "\xE2\x80\xA6") == 0, c.cut) << last;
  }
  // Newlines end lines; a word too long for the width is cut on its own line.
  style.maxWidth = 0;
  style.maxLines = 0;
  EXPECT_EQ(gl::layoutText("Saved\nSavedBody", style).lines.size(), 2u);
  style.maxWidth = 30;
  gl::TextLayout longWord = gl::layoutText("Incomprehensibilities", style);
  ASSERT_EQ(longWord.lines.size(), 1u);
  EXPECT_TRUE(longWord.cut);
}

}  // namespace
}  // namespace vz::test
