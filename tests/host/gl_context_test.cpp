// The host's GL context (headless EGL, window) and the PNG writer.
#include <gtest/gtest.h>
#include <png.h>

#include <GLES2/gl2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/gl/gl_context.h"
#include "host/gl/png_write.h"
#include "host/gl/program.h"
#include "platform/log.h"
#include "tests/support/temp_dir.h"

namespace vz::test {
namespace {

// The process's headless context, current, its stage resized to width x
// height, bound and cleared to opaque magenta. nullptr when no GL is available.
gl::GlContext* stage(int width, int height) {
  // Created once, on the first call, and kept until the process ends. A failed creation is
  // remembered too: later calls find the same null pointer and their tests skip.
  static std::unique_ptr<gl::GlContext> ctx = gl::GlContext::createHeadless(16, 16);
  if (!ctx) return nullptr;
  // Other tests create contexts of their own, so this one may not be current when the next test
  // asks for it.
  ctx->makeCurrent();
  if (ctx->width() != width || ctx->height() != height) ctx->resize(width, height);
  // Must come before the clear, which paints whatever framebuffer is bound.
  ctx->bindStage();
  glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  return ctx.get();
}

// The channels are ints so that a failed comparison prints numbers; gtest would print uint8_t as
// characters.
struct Rgba {
  int r, g, b, a;
};

// Pixel (x, y) of top-down RGBA rows of the given width.
Rgba pixelAt(const std::vector<uint8_t>& rgba, int width, int x, int y) {
  // Four bytes per pixel: in rows of 6, pixel (2, 3) starts at byte (3 * 6 + 2) * 4 = 80. The cast
  // makes the multiplication run in size_t.
  const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}


// Shaders that compile alone but not together: the log line carries the linker's own reason.
TEST(GlContext, AProgramThatDoesNotLinkLogsTheLinkersReason) {
  // The call is needed for more than the skip: linking needs a current context, and stage() makes
  // one current.
  if (!stage(4, 4)) GTEST_SKIP() << "no headless OpenGL ES 2 context (EGL/Mesa)";
  const char* vertex = "attribute vec2 pos; void main() { gl_Position = vec4(pos, 0.0, 1.0); }";
  const char* fragment =
      "precision mediump float; varying vec2 notWritten; void main() { gl_FragColor = vec4(notWritten, 0.0, 1.0); }";
  LogCapture log;
  // 0 is the GL's name for no program. The vertex shader never declares the varying that the
  // fragment shader reads, which only the link step can notice.
  EXPECT_EQ(gl::linkProgram(vertex, fragment, {"pos"}, "test"), 0u);
  ASSERT_EQ(log.lines().size(), 1u);
  const std::string line = log.lines()[0];
  // With a start position of 0, rfind matches only at the beginning, so this is a prefix test.
  EXPECT_EQ(line.rfind("test: program does not link: ", 0), 0u) << line;
  EXPECT_NE(line.find("notWritten"), std::string::npos) << "no reason from the linker: " << line;
}

TEST(GlContext, HeadlessStageReadsBackTopDownAndResizes) {
  gl::GlContext* ctx = stage(6, 4);
  if (!ctx) GTEST_SKIP() << "no headless OpenGL ES 2 context (EGL/Mesa)";
  EXPECT_EQ(ctx->backend(), gl::Backend::Headless);
  // Framebuffer 0 would be the context's default one; the stage has its own.
  EXPECT_NE(ctx->stageFramebuffer(), 0u);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  GLint vp[4] = {};
  // The viewport comes back as x, y, width, height, so entries 2 and 3 hold the size.
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 6);
  EXPECT_EQ(vp[3], 4);

  // Paint the GL's bottom row (y 0) green: it must come back as the last row.
  glEnable(GL_SCISSOR_TEST);
  // The scissor box limits the clear to one row. Without it the whole stage would turn green.
  glScissor(0, 0, 6, 1);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // GL state stays with the shared context, so a scissor left on would clip the clear in later
  // stage() calls.
  glDisable(GL_SCISSOR_TEST);
  auto px = ctx->readPixels();
  ASSERT_EQ(px.size(), 6u * 4 * 4);
  const Rgba top = pixelAt(px, 6, 2, 0), bottom = pixelAt(px, 6, 2, 3);
  EXPECT_EQ(top.r, 255);  // the magenta clear
  EXPECT_EQ(top.g, 0);
  EXPECT_EQ(bottom.r, 0);
  EXPECT_EQ(bottom.g, 255);

  // The resize alone must update the size, the viewport and the length of the readback, here 10 *
  // 3 * 4 = 120 bytes.
  EXPECT_TRUE(ctx->resize(10, 3));
  EXPECT_EQ(ctx->width(), 10);
  EXPECT_EQ(ctx->readPixels().size(), 10u * 3 * 4);
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 10);
  LogCapture log;
  EXPECT_FALSE(ctx->resize(0, 3));
  EXPECT_TRUE(log.containsPrefix("GL: stage size 0x3 refused"));
  EXPECT_EQ(ctx->width(), 10) << "a refused resize keeps the stage";
}

TEST(GlContext, SecondHeadlessContextLivesAndDiesAlongsideTheFirst) {
  if (!stage(4, 4)) GTEST_SKIP() << "no headless OpenGL ES 2 context (EGL/Mesa)";
  {
    auto other = gl::GlContext::createHeadless(4, 4);
    ASSERT_NE(other, nullptr);
    // Nothing is made current or bound here, so creation itself must leave the new context current
    // with its stage bound. Otherwise the blue would land elsewhere and the readback would not
    // show it.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(pixelAt(other->readPixels(), 4, 1, 1).b, 255);
  }
  // The shared display stays up for the process's own context.
  gl::GlContext* ctx = stage(4, 4);
  ASSERT_NE(ctx, nullptr);
  // Red tells the two stages apart: magenta has 255 there and the other context's blue has 0,
  // while both have full blue.
  EXPECT_EQ(pixelAt(ctx->readPixels(), 4, 1, 1).r, 255);
}

TEST(GlContext, WindowWithoutDisplayFailsCleanly) {
  // With a display the window could open, and the failure tested here would not happen.
  if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "a display is present";
  LogCapture log;
  gl::ContextOptions options;
  options.backend = gl::Backend::Window;
  options.width = 64;
  options.height = 36;
  EXPECT_EQ(gl::GlContext::create(options), nullptr);
  EXPECT_TRUE(log.containsPrefix("GL: ")) << "one line says why";
}

// SDL's offscreen driver, asked for by name, gives a real GLES 2 window context
// without a display.
TEST(GlContext, WindowContextDrawsAndReadsBack) {
  const char* previous = std::getenv("SDL_VIDEODRIVER");
  // Copied because the setenv below may invalidate the pointer that getenv returned; afterwards
  // previous is only tested for null.
  const std::string saved = previous ? previous : "";
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  gl::ContextOptions options;
  options.backend = gl::Backend::Window;
  options.width = 8;
  options.height = 4;
  auto window = gl::GlContext::create(options);
  // Restored before the skip, so that the environment is put back whether or not a context was
  // created.
  if (previous) setenv("SDL_VIDEODRIVER", saved.c_str(), 1); else unsetenv("SDL_VIDEODRIVER");
  if (!window) GTEST_SKIP() << "SDL's offscreen driver gives no GLES 2 context here";
  EXPECT_EQ(window->backend(), gl::Backend::Window);
  EXPECT_NE(window->stageFramebuffer(), 0u) << "the stage is an FBO that present() shows";
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 8, 1);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  auto px = window->readPixels();
  ASSERT_EQ(px.size(), 8u * 4 * 4);
  EXPECT_EQ(pixelAt(px, 8, 3, 3).g, 255) << "the GL's bottom row is the last row";
  // Only "not green" is checked, because this test never clears the rows above the scissored one
  // to a known colour.
  EXPECT_NE(pixelAt(px, 8, 3, 0).g, 255);
  window->present();
  EXPECT_FALSE(window->quitRequested());
  window.reset();
  ASSERT_NE(stage(4, 4), nullptr) << "the headless context is still usable";
}

// Returns tightly packed RGBA rows whatever the file holds, and an empty vector when it cannot be
// read, which the caller's size check catches. channels reports what the file itself stores.
std::vector<uint8_t> readPng(const std::string& path, int& width, int& height, int& channels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  // Has to be read before the next line replaces the file's format with the one wanted for the
  // output.
  channels = (image.format & PNG_FORMAT_FLAG_ALPHA) ? 4 : 3;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  return out;
}

TEST(PngWrite, WritesRowsTopDownWithOrWithoutAlpha) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // 3x2 pixels in rows of 4 pixels (stride 16): the padding must not leak in.
  std::vector<uint8_t> rgba(16 * 2, 77);
  // Pixels with alpha 0 and 10 keep their full colour values, so a writer that multiplied colour
  // by alpha would be noticed.
  const uint8_t pixels[2][3][4] = {{{255, 0, 0, 0}, {0, 255, 0, 10}, {0, 0, 255, 20}},
                                   {{1, 2, 3, 30}, {4, 5, 6, 40}, {7, 8, 9, 255}}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 4; ++c) rgba[y * 16 + x * 4 + c] = pixels[y][x][c];

  for (bool keepAlpha : {false, true}) {
    const std::string path = dir.file(keepAlpha ? "a.png" : "o.png");
    // 16 is the distance between rows in bytes; tightly packed rows of three pixels would be 12
    // apart.
    ASSERT_TRUE(gl::writePng(path, rgba.data(), 3, 2, keepAlpha, 16));
    int w = 0, h = 0, channels = 0;
    auto back = readPng(path, w, h, channels);
    ASSERT_EQ(back.size(), 3u * 2 * 4) << path;
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(channels, keepAlpha ? 4 : 3);
    // The decoded image has no padding, so its rows are 3 pixels long and not 4. A file written
    // without alpha reads back with 255 in the fourth channel.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 4; ++c)
          EXPECT_EQ(back[(y * 3 + x) * 4 + c], c < 3 || keepAlpha ? pixels[y][x][c] : 255)
              << path << " " << x << "," << y << " channel " << c;
  }
}

TEST(PngWrite, UnwritablePathIsLoggedAndFails) {
  TempDir dir;
  const uint8_t px[4] = {1, 2, 3, 4};
  LogCapture log;
  // The folder named missing does not exist, and the writer is expected to fail rather than create
  // it.
  EXPECT_FALSE(gl::writePng(dir.file("missing/f.png"), px, 1, 1));
  EXPECT_TRUE(log.containsPrefix("PNG: cannot open "));
  // The path is usable this time, so the null pixel pointer is the cause.
  EXPECT_FALSE(gl::writePng(dir.file("f.png"), nullptr, 1, 1));
}

}  // namespace
}  // namespace vz::test
