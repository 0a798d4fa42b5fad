// The YUVA renderer on the real GL (Mesa through EGL), checked by read-back.
#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "VuvaZIV/ios/VuvaZIVIosExtension/gltextures.h"
#include "tests/renderer/gl_test_support.h"

namespace vz::test {
namespace {

// Expands to two statements and declares ctx in the caller's scope, so it needs a braced block.
// GTEST_SKIP returns from the enclosing function, which is why this is a macro and not a helper
// function.
#define REQUIRE_STAGE(ctx, w, h)                                       \
  gl::GlContext* ctx = stage(w, h);                                    \
  if (!ctx) GTEST_SKIP() << "no headless OpenGL ES 2 context (EGL/Mesa)"

// Compares the three colour channels. Alpha is left out, so the fourth number of a wanted colour
// has no effect here; AlphaPlaneReachesTheAlphaChannel checks alpha by itself.
void expectNear(const Rgba& got, const Rgba& want, int tolerance, const std::string& where) {
  EXPECT_NEAR(got.r, want.r, tolerance) << where;
  EXPECT_NEAR(got.g, want.g, tolerance) << where;
  EXPECT_NEAR(got.b, want.b, tolerance) << where;
}

// Forces the row-by-row upload for the scope.
struct RowUploadForced {
  explicit RowUploadForced(bool on) { Bink_force_row_upload(on); }
  // The switch is process-wide state. Resetting it in the destructor also covers a test that an
  // ASSERT leaves early, so the next test starts with the detected upload path.
  ~RowUploadForced() { Bink_force_row_upload(0); }
};

TEST(GlTexturesSetup, ProgramGeometryAndExtensionsAreReady) {
  REQUIRE_STAGE(ctx, 16, 16);
  EXPECT_NE(s_Program, 0u);
  EXPECT_NE(s_VertexBuffer, 0u);
  EXPECT_NE(s_IndexBuffer, 0u);
  EXPECT_NE(s_VAO, 0u) << "llvmpipe offers GL_OES_vertex_array_object";
  EXPECT_EQ(s_HasUnpackRowLength, 1) << "llvmpipe offers GL_EXT_unpack_subimage";
  for (GLint loc : {yscaleNPAIndex, crcNPAIndex, cbcNPAIndex, adjNPAIndex, AlphaNPAIndex, coordXYIndex})
    EXPECT_NE(loc, -1);
  // Forcing clears the same flag that detection set, and passing 0 has to bring the detected value
  // back, not a fixed one. RowUploadForced relies on this.
  Bink_force_row_upload(1);
  EXPECT_EQ(s_HasUnpackRowLength, 0);
  Bink_force_row_upload(0);
  EXPECT_EQ(s_HasUnpackRowLength, 1);
}

// Needs no GL context, since the list is passed in. Names in an extension list are separated by
// spaces, so a plain substring search would wrongly accept the cases with a character stuck to
// either end of the name.
TEST(GlTexturesSetup, ExtensionIsFoundOnlyAsWholeWord) {
  const char* kName = "GL_EXT_unpack_subimage";
  struct Case {
    const char* list;
    bool found;
  } cases[] = {
      {"GL_EXT_unpack_subimage", true},
      {"GL_EXT_unpack_subimage GL_OES_foo", true},
      {"GL_OES_foo GL_EXT_unpack_subimage", true},
      {"GL_OES_foo GL_EXT_unpack_subimage GL_OES_bar", true},
      {"GL_EXT_unpack_subimageX", false},
      {"GL_EXT_unpack_subimageX GL_OES_foo", false},
      {"XGL_EXT_unpack_subimage", false},
      {"GL_EXT_unpack_subimage2 GL_EXT_unpack_subimage", true},  // searches on behind a partial match
      {"GL_OES_fooGL_EXT_unpack_subimage", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Bink_has_gl_extension(c.list, kName), c.found) << (c.list ? c.list : "(null)");
}

TEST(GlTexturesMessages, CheckGLReportsAndClearsAnError) {
  REQUIRE_STAGE(ctx, 16, 16);
  glEnable(0xFFFF);  // GL_INVALID_ENUM
  testing::internal::CaptureStdout();
  // The first call takes the pending error with it, so the second finds none and prints nothing.
  // 1280 is 0x0500, the value of GL_INVALID_ENUM.
  EXPECT_TRUE(CheckGL(42));
  EXPECT_FALSE(CheckGL(43));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "GL Error: 1280 @ 42\n");
}

TEST(GlTexturesMessages, FailedCompileWritesInfoLogAndVersion) {
  REQUIRE_STAGE(ctx, 16, 16);
  GLuint shader = 0;
  // A null source has to give false too. It is tried before the capture starts, so that whatever
  // it prints stays out of the text examined below.
  EXPECT_FALSE(Shader_Compile(GL_FRAGMENT_SHADER, nullptr, &shader));

  testing::internal::CaptureStdout();
  EXPECT_FALSE(Shader_Compile(GL_FRAGMENT_SHADER, "void main() { gl_FragColor = nothing; }\n", &shader));
  const std::string out = testing::internal::GetCapturedStdout();
  glDeleteShader(shader);
  const std::string version = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
  EXPECT_NE(out.find("nothing"), std::string::npos) << "the info log names the fault: " << out;
  // Without this check a shorter output would make the start position below wrap around, and
  // substr would throw instead of reporting a failure.
  ASSERT_GE(out.size(), version.size() + 1);
  // Compares just the tail, because the info log in front of it is worded by the driver.
  EXPECT_EQ(out.substr(out.size() - version.size() - 1), version + "\n");
}

TEST(GlTexturesMessages, UnalignedWidthWithoutRowLengthIsAnnounced) {
  REQUIRE_STAGE(ctx, 16, 16);
  const std::string kMessage =
      "Video width isn't properly aligned and GL device doesn't support GL_EXT_unpack_subimage - this will "
      "result in slow texture uploads.";
  struct Case {
    bool forceRows;
    int width;
    uint32_t yPitch, cPitch;
    bool announced;
  } cases[] = {
      {true, 30, 32, 16, true},    // Y buffer wider than the picture
      {true, 32, 32, 32, true},    // chroma buffer wider than half the picture
      {true, 32, 32, 16, false},   // both exact
      {false, 30, 32, 16, false},  // the row length handles it
  };
  for (const Case& c : cases) {
    // Set before the textures are created, since the capture around Create_Bink_textures is where
    // the notice is expected. The guard lives for one case, so the last case runs with the row
    // length available again.
    RowUploadForced forced(c.forceRows);
    Planes planes(c.width, 4, c.yPitch, c.cPitch, 16, 128, 128);
    BINKTEXTURESET set{};
    planes.registerIn(&set);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Create_Bink_textures(&set, c.width, 4, 0));
    // An exact comparison: the notice has no newline at its end, and a quiet case must print
    // nothing at all. For width 32 the chroma rows hold 16 samples, so a chroma pitch of 32 is
    // announced and one of 16 is not.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.announced ? kMessage : "")
        << "width " << c.width << " pitches " << c.yPitch << "/" << c.cPitch;
    Free_Bink_textures(&set);
  }
}

// Gray for a luma sample through the studio table.
int studioGray(int y) { return std::clamp(static_cast<int>(std::lround(1.1641235 * (y - 16))), 0, 255); }

// The planes are flat, so chroma filtering cannot change the colour and one pixel speaks for the
// picture. Studio white is 1.1641235 x (235 - 16) = 254.9, rounded to 255. Luma 16 tells the two
// tables apart: it gives 0 in the studio table and 16 in the full-range one.
TEST(GlTexturesColour, TablesMapSamplesToRgb) {
  REQUIRE_STAGE(ctx, 8, 8);
  struct Case {
    const char* name;
    uint32_t flags;
    uint8_t y, cb, cr;
    Rgba want;
  } cases[] = {
      {"studio black", 0, 16, 128, 128, {0, 0, 0, 0}},
      {"studio white", 0, 235, 128, 128, {255, 255, 255, 0}},
      {"studio red", 0, 81, 90, 240, {254, 0, 0, 0}},
      {"studio blue", 0, 41, 240, 110, {0, 0, 255, 0}},
      {"studio with other flags", BINK_OPEN_NO_EFFECT_19 | BINK_FLAG_ALL_IN_MEMORY, 16, 128, 128, {0, 0, 0, 0}},
      {"full-range black", BINK_FLAG_FULL_RANGE, 0, 128, 128, {0, 0, 0, 0}},
      {"full-range Y 16 is not black", BINK_FLAG_FULL_RANGE, 16, 128, 128, {16, 16, 16, 0}},
      {"full-range white", BINK_FLAG_FULL_RANGE, 255, 128, 128, {255, 255, 255, 0}},
      {"full-range red", BINK_FLAG_FULL_RANGE | BINK_OPEN_NO_EFFECT_19, 76, 85, 255, {254, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The constructor takes Cr before Cb, the reverse of the order in the case table. Swapping
    // them would exchange red and blue tints.
    Planes planes(8, 8, 8, 16, c.y, c.cr, c.cb);
    auto px = drawPlanes(*ctx, planes, c.flags, 0, 0, 1, 1);
    expectNear(pixelAt(px, 8, 4, 4), c.want, 2, c.name);
  }
}

TEST(GlTexturesColour, AlphaPlaneReachesTheAlphaChannel) {
  REQUIRE_STAGE(ctx, 8, 8);
  Planes planes(8, 8, 8, 16, 16, 128, 128, /*withAlpha=*/true);
  // The constructor fills alpha with 255, which is also the alpha of the cleared stage. A
  // different value proves that the result comes from the plane.
  std::fill(planes.a.begin(), planes.a.end(), 200);
  auto px = drawPlanes(*ctx, planes, 0, 0, 0, 1, 1);
  EXPECT_EQ(pixelAt(px, 8, 3, 3).a, 200);
}

// A 16x8 picture of four flat quadrants, drawn into a 64x36 stage.
TEST(GlTexturesGeometry, RectanglePlacesThePictureUpright) {
  REQUIRE_STAGE(ctx, 64, 36);
  // Four different lumas, so that a flip or a swap of quadrants shows. Through studioGray they
  // become 255 and 0 in the top row, 128 and 51 in the bottom row.
  const uint8_t kQuadrantY[2][2] = {{235, 16}, {126, 60}};  // [top/bottom][left/right]
  Planes planes(16, 8, 16, 16, 0, 128, 128);
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 16; ++x) planes.Y(x, r) = kQuadrantY[r / 4][x / 8];

  struct Case {
    const char* name;
    float x0, y0, x1, y1;
  } cases[] = {
      {"whole viewport", 0, 0, 1, 1},
      {"top-right quarter", 0.5f, 0, 1, 0.5f},
      {"centre", 0.25f, 0.25f, 0.75f, 0.75f},
      {"mirrored left-right", 1, 0, 0, 1},
      {"mirrored top-bottom", 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    // The smaller rectangles leave part of the stage untouched, and that part must be magenta
    // again, not the previous case's picture. The returned pointer is the same context, so ctx
    // stays valid.
    stage(64, 36);  // cleared
    auto px = drawPlanes(*ctx, planes, 0, c.x0, c.y0, c.x1, c.y1);
    int checked = 0;
    for (int y = 0; y < 36; ++y) {
      for (int x = 0; x < 64; ++x) {
        // Pixel centres as fractions of the stage, counted from the top left like the rectangle's
        // corners.
        const double u = (x + 0.5) / 64, v = (y + 0.5) / 36;
        // Maps the pixel back into the picture, where s and t run from 0 at the first corner to 1
        // at the second. A mirrored rectangle makes the divisor negative: with x0 = 1 and x1 = 0,
        // u = 0.25 gives s = 0.75, so the left of the stage shows the right of the picture.
        const double s = (u - c.x0) / (c.x1 - c.x0), t = (v - c.y0) / (c.y1 - c.y0);
        const auto near = [](double a, double b) { return std::abs(a - b) < 0.1; };
        // Linear filtering mixes two quadrants up to half a texel on either side of their border.
        // In the picture's 8 rows that is 0.5 / 8 = 0.0625, so a margin of 0.1 skips the mixed
        // pixels as well as the rectangle's own edges.
        if (near(s, 0) || near(s, 0.5) || near(s, 1) || near(t, 0) || near(t, 0.5) || near(t, 1))
          continue;  // filtered borders
        // The clear colour of the stage, expected wherever the rectangle does not reach.
        Rgba want{255, 0, 255, 255};
        if (s > 0 && s < 1 && t > 0 && t < 1) {
          const int g = studioGray(kQuadrantY[t < 0.5 ? 0 : 1][s < 0.5 ? 0 : 1]);
          want = {g, g, g, 0};
        }
        expectNear(pixelAt(px, 64, x, y), want, 2,
                   std::string(c.name) + " at " + std::to_string(x) + "," + std::to_string(y));
        ++checked;
      }
    }
    // Guards against a margin that skips nearly everything and lets the case pass unchecked: at
    // least 577 of the 2304 pixels must have been compared.
    EXPECT_GT(checked, 64 * 36 / 4) << c.name;
  }
}

// What the studio table gives at stage pixel (x, y) when the stage has the
// picture's size: Y at its texel, chroma filtered bilinearly (clamped) from the
// half-size textures, as GL_LINEAR samples them.
Rgba studioReference(Planes& p, int x, int y) {
  // Rounds down like the chroma textures: a width of 7 gives 3 texels, although the planes hold 4
  // samples per row. Rounding up here would shift the filter positions and bring in a column that
  // is not uploaded.
  const int cw = p.width / 2, ch = p.height / 2;
  auto chroma = [&](bool red) {
    // Converts the pixel centre to chroma texel units, with 0 at the centre of the first texel.
    // For width 8 and x = 0 this is 0.5 / 8 x 4 - 0.5 = -0.25.
    const double u = (x + 0.5) / p.width * cw - 0.5, v = (y + 0.5) / p.height * ch - 0.5;
    // Must be floor, not a plain cast, which would turn -0.25 into 0 and make the weight negative.
    // Floor gives u0 = -1 and fu = 0.75; the clamp in at() then moves texel -1 to 0, so both
    // neighbours are the edge texel.
    const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
    const double fu = u - u0, fv = v - v0;
    auto at = [&](int cx, int cy) {
      cx = std::clamp(cx, 0, cw - 1);
      cy = std::clamp(cy, 0, ch - 1);
      return red ? p.Cr(cx, cy) : p.Cb(cx, cy);
    };
    // The four weights add up to 1, so flat chroma passes through unchanged.
    return ((1 - fu) * (1 - fv) * at(u0, v0) + fu * (1 - fv) * at(u0 + 1, v0) + (1 - fu) * fv * at(u0, v0 + 1) +
            fu * fv * at(u0 + 1, v0 + 1)) /
           255.0;
  };
  const double Y = p.Y(x, y) / 255.0, cr = chroma(true), cb = chroma(false);
  const float(*k)[4] = bink1_consts;
  int out[3];
  for (int c = 0; c < 3; ++c) {
    // As used here, row 3 of the table scales Y, row 0 Cr and row 1 Cb, while row 2 is a constant
    // added at the end. The column c picks red, green or blue.
    const double v = k[3][c] * Y + k[0][c] * cr + k[1][c] * cb + k[2][c];
    out[c] = std::clamp(static_cast<int>(std::lround(v * 255)), 0, 255);
  }
  return {out[0], out[1], out[2], 0};
}

TEST(GlTexturesUpload, BothPathsHonourPitchAndWidth) {
  struct Layout {
    const char* name;
    int width, height;
    uint32_t yPitch, cPitch;
  } layouts[] = {
      {"width 30 in longer rows", 30, 10, 32, 48},
      {"tight rows, width 6 and 3", 6, 4, 6, 3},  // not multiples of 4: byte-aligned rows
      {"decoder layout of 7x5", 7, 5, 8, 16},
  };
  // A fixed seed, so a failure comes back with the same picture on the next run.
  std::mt19937 rng(7);
  // Picture samples stop at 235. The 255 that fills the rest of each row therefore stands out if
  // an upload takes the pitch for the width or reads past the row.
  std::uniform_int_distribution<int> sample(16, 235);
  for (const Layout& l : layouts) {
    // The stage gets the size of the picture, which puts each pixel centre on a luma texel centre.
    // studioReference depends on that when it reads Y without filtering.
    REQUIRE_STAGE(ctx, l.width, l.height);
    Planes planes(l.width, l.height, l.yPitch, l.cPitch, 255, 255, 255);  // 255 past the picture
    for (int r = 0; r < l.height; ++r) {
      for (int x = 0; x < l.width; ++x) planes.Y(x, r) = static_cast<uint8_t>(sample(rng));
      // Rounds up to fill each chroma sample that belongs to the picture: 7 x 5 has 4 x 3 of them,
      // more than the textures take.
      if (r < (l.height + 1) / 2)
        for (int x = 0; x < (l.width + 1) / 2; ++x) {
          planes.Cr(x, r) = static_cast<uint8_t>(sample(rng));
          planes.Cb(x, r) = static_cast<uint8_t>(sample(rng));
        }
    }
    std::vector<uint8_t> byPath[2];
    for (bool rows : {false, true}) {
      RowUploadForced forced(rows);
      testing::internal::CaptureStdout();  // the slow-upload notice
      byPath[rows] = drawPlanes(*ctx, planes, 0, 0, 0, 1, 1);
      // The capture ends before the comparisons, so that their failure messages still reach the
      // log.
      testing::internal::GetCapturedStdout();
      for (int r = 0; r < l.height; ++r)
        for (int x = 0; x < l.width; ++x)
          expectNear(pixelAt(byPath[rows], l.width, x, r), studioReference(planes, x, r), 4,
                     std::string(l.name) + (rows ? ", row by row" : ", row length") + " at " + std::to_string(x) +
                         "," + std::to_string(r));
    }
    // The reference check allows a difference of 4. The two upload paths must agree to the byte,
    // which catches a small deviation that the tolerance would hide.
    EXPECT_EQ(byPath[0], byPath[1]) << l.name;
  }
}

TEST(GlTexturesUpload, NewestEntryOfTheTwoPlaneSetsIsUploaded) {
  REQUIRE_STAGE(ctx, 8, 8);
  Planes older(8, 8, 8, 16, 16, 128, 128), newer(8, 8, 8, 16, 235, 128, 128);
  BINKTEXTURESET set{};
  older.registerIn(&set);
  // registerIn writes to entry 0 each time, so the older entry is kept aside while the newer
  // planes are registered and moved to entry 1. The entries hold pointers, and both Planes objects
  // live to the end of the test.
  const BINKFRAMEPLANESET olderEntry = set.bink_buffers.Frames[0];
  newer.registerIn(&set);
  set.bink_buffers.Frames[1] = set.bink_buffers.Frames[0];
  set.bink_buffers.Frames[0] = olderEntry;
  // Has to follow the registerIn calls, which set the count back to 1.
  set.bink_buffers.TotalFrames = 2;
  Create_Bink_textures(&set, 8, 8, 0);
  // Entry 1 is white and entry 0 black. The second round uploads into the same textures, so it
  // also shows that a new upload replaces the old picture.
  for (uint32_t frameNum : {1u, 0u}) {
    set.bink_buffers.FrameNum = frameNum;
    Finish_Bink_texture_update(&set);
    Draw_Bink_textures(&set, 0, 0, 1, 1);
    auto px = ctx->readPixels();
    const int g = frameNum == 1 ? 255 : 0;
    expectNear(pixelAt(px, 8, 4, 4), {g, g, g, 0}, 2, "FrameNum " + std::to_string(frameNum));
  }
  Free_Bink_textures(&set);
}

TEST(GlTexturesSet, NewTexturesAreBlackWithNeutralChroma) {
  REQUIRE_STAGE(ctx, 8, 8);
  // Luma 99 with chroma 0 would not come out black, so an upload made too early is noticed.
  Planes planes(8, 8, 8, 16, 99, 0, 0);
  BINKTEXTURESET set{};
  planes.registerIn(&set);
  // The studio table shows luma 0 to 16 alike as black and would hide a wrong fill byte. In the
  // full-range table luma 16 is already visible.
  Create_Bink_textures(&set, 8, 8, BINK_FLAG_FULL_RANGE);  // nothing uploaded
  Draw_Bink_textures(&set, 0, 0, 1, 1);
  expectNear(pixelAt(ctx->readPixels(), 8, 4, 4), {0, 0, 0, 0}, 1, "fill bytes 0 / 128");
  Free_Bink_textures(&set);
}

TEST(GlTexturesSet, RecordsSizeAndNamesAndFreesOnlyExistingPlanes) {
  REQUIRE_STAGE(ctx, 8, 8);
  for (bool withAlpha : {false, true}) {
    SCOPED_TRACE(withAlpha ? "with alpha" : "without alpha");
    Planes planes(20, 6, 24, 16, 16, 128, 128, withAlpha);
    BINKTEXTURESET set{};
    planes.registerIn(&set);
    ASSERT_TRUE(Create_Bink_textures(&set, 20, 6, 0x80010));
    EXPECT_EQ(Bink_texture_word(&set, BINK_TEX_WORD_WIDTH), 20u);
    EXPECT_EQ(Bink_texture_word(&set, BINK_TEX_WORD_HEIGHT), 6u);
    EXPECT_EQ(Bink_texture_word(&set, BINK_TEX_WORD_FLAGS), 0x80010u);
    // Copied before the free, because the names are needed afterwards to ask GL whether the
    // textures are gone.
    const uintptr_t copies[] = {set.Ytexture, set.cRtexture, set.cBtexture, set.Atexture};
    // The recorded words follow each other in the order Y, Cr, Cb, A, the order of the array
    // above.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(copies[i], Bink_texture_word(&set, BINK_TEX_WORD_Y + i));
    EXPECT_NE(set.Ytexture, 0u);
    EXPECT_NE(set.cRtexture, set.cBtexture);
    EXPECT_EQ(set.Atexture != 0, withAlpha);
    for (uintptr_t name : copies) {
      // glIsTexture is true once a name has been bound, so a name that was merely generated would
      // fail here. A 0 stands for a plane that does not exist and is passed over.
      if (name) { EXPECT_TRUE(glIsTexture(static_cast<GLuint>(name))); }
    }

    Finish_Bink_texture_update(&set);
    EXPECT_FALSE(CheckGL(1));
    Free_Bink_textures(&set);
    for (uintptr_t name : copies) {
      if (name) { EXPECT_FALSE(glIsTexture(static_cast<GLuint>(name))); }
    }
    EXPECT_EQ(Bink_texture_word(&set, BINK_TEX_WORD_WIDTH), 20u) << "the record survives the free";
    EXPECT_EQ(Bink_texture_word(&set, BINK_TEX_WORD_FLAGS), 0x80010u);
  }
}

// The process-wide program and geometry as they are before Create_Bink_shaders
// has run (or after it failed), for the scope.
struct NoProgramYet {
  // The member initialisers run before the constructor body, so the names are saved before they
  // are zeroed. No GL object is deleted; the destructor puts the same names back for the tests
  // that follow.
  GLuint program = s_Program, vbo = s_VertexBuffer, ibo = s_IndexBuffer, vao = s_VAO;
  NoProgramYet() { s_Program = s_VertexBuffer = s_IndexBuffer = s_VAO = 0; }
  ~NoProgramYet() {
    s_Program = program;
    s_VertexBuffer = vbo;
    s_IndexBuffer = ibo;
    s_VAO = vao;
  }
};

TEST(GlTexturesGeometry, DrawBeforeTheProgramExistsDrawsNothing) {
  REQUIRE_STAGE(ctx, 8, 8);
  // White planes, so that a draw that did happen would show against the magenta stage.
  Planes planes(8, 8, 8, 16, 235, 128, 128);
  BINKTEXTURESET set{};
  planes.registerIn(&set);
  Create_Bink_textures(&set, 8, 8, 0);
  Finish_Bink_texture_update(&set);
  {
    // Covers the draw alone. The textures are created and filled before it, which leaves the
    // zeroed program and buffers as the reason for drawing nothing.
    NoProgramYet none;
    Draw_Bink_textures(&set, 0, 0, 1, 1);  // would read vertices and indices from address 0
  }
  EXPECT_FALSE(CheckGL(3));
  expectNear(pixelAt(ctx->readPixels(), 8, 4, 4), {255, 0, 255, 255}, 0, "the stage keeps its clear colour");
  Free_Bink_textures(&set);
}

// Textures take the picture the planes hold: the output size undone by the
// scaling mode, and never more than the planes' record.
TEST(GlTexturesSet, TexturesHaveThePlanesPictureSize) {
  REQUIRE_STAGE(ctx, 8, 8);
  using GetLevelParam = void (*)(GLenum, GLint, GLenum, GLint*);
  // Not part of OpenGL ES 2, so it is looked up at run time, and the two size queries below pass
  // their enum values as numbers.
  auto getLevelParam = reinterpret_cast<GetLevelParam>(eglGetProcAddress("glGetTexLevelParameteriv"));
  if (!getLevelParam) GTEST_SKIP() << "glGetTexLevelParameteriv not offered";
  constexpr uint32_t kReadWhole = BINK_FLAG_ALL_IN_MEMORY | BINK_FLAG_READ_WHOLE;  // bit 29 is not the mode
  struct Case {
    int32_t outW, outH;
    uint32_t flags;
    const char* what;
  } cases[] = {
      {24, 10, 0, "unscaled"},
      {24, 20, 1u << 28, "mode 1: twice the height"},
      {24, 20, 2u << 28, "mode 2: twice the height"},
      {48, 10, 3u << 28, "mode 3: twice the width"},
      {48, 20, 4u << 28, "mode 4: twice both"},
      {48, 20, 5u << 28, "mode 5: twice both"},
      {24, 10, 6u << 28, "mode 6: unscaled"},
      {24, 10, kReadWhole, "read whole, unscaled"},
      {24, 20, kReadWhole, "read whole, twice the height"},
      {48, 20, kReadWhole | BINK_FLAG_FULL_RANGE | (4u << 28), "read whole, twice both"},
      {24, 20, BINK_OPEN_FROM_MEMORY | BINK_FLAG_ALL_IN_MEMORY | (2u << 28), "memory image, mode 2"},
      {4000, 3000, 0, "output beyond the planes"},
      {4000, 3000, 4u << 28, "scaled output beyond the planes"},
  };
  // The planes are 24 x 10 in each case, so the wanted texture sizes stay the same and the output
  // size and flags vary. In mode 4, for example, an output of 48 x 20 is halved both ways to 24 x
  // 10; an output of 4000 x 3000 is held to what the planes contain.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Planes planes(24, 10, 24, 16, 16, 128, 128, true);  // chroma 12 x 5 in rows of 16
    BINKTEXTURESET set{};
    planes.registerIn(&set);
    ASSERT_TRUE(Create_Bink_textures(&set, c.outW, c.outH, c.flags));
    EXPECT_EQ(Bink_texture_word(&set, BINK_TEX_WORD_WIDTH), uint32_t(c.outW)) << "the output size is recorded";
    const GLuint names[] = {static_cast<GLuint>(set.Ytexture), static_cast<GLuint>(set.cRtexture),
                            static_cast<GLuint>(set.cBtexture), static_cast<GLuint>(set.Atexture)};
    const GLint wantW[] = {24, 12, 12, 24}, wantH[] = {10, 5, 5, 10};
    for (int i = 0; i < 4; ++i) {
      glBindTexture(GL_TEXTURE_2D, names[i]);
      GLint w = -1, h = -1;
      getLevelParam(GL_TEXTURE_2D, 0, 0x1000 /* GL_TEXTURE_WIDTH */, &w);
      getLevelParam(GL_TEXTURE_2D, 0, 0x1001 /* GL_TEXTURE_HEIGHT */, &h);
      EXPECT_EQ(w, wantW[i]) << "plane " << i;
      EXPECT_EQ(h, wantH[i]) << "plane " << i;
    }
    Finish_Bink_texture_update(&set);
    // GL raises GL_INVALID_VALUE for an upload that reaches outside its texture, so a clean result
    // means that texture and upload sizes agree.
    EXPECT_FALSE(CheckGL(4)) << "the uploads fit the textures";
    Free_Bink_textures(&set);
  }
}

TEST(GlTexturesSet, WidthOneGivesChromaTexturesOfWidthZero) {
  REQUIRE_STAGE(ctx, 8, 8);
  using GetLevelParam = void (*)(GLenum, GLint, GLenum, GLint*);
  auto getLevelParam = reinterpret_cast<GetLevelParam>(eglGetProcAddress("glGetTexLevelParameteriv"));
  // The chroma width is 1 / 2, rounded down to 0, while the height of 4 still gives 2 rows. GL
  // accepts a texture width of 0 without an error.
  Planes planes(1, 4, 8, 16, 128, 128, 128);
  BINKTEXTURESET set{};
  planes.registerIn(&set);
  Create_Bink_textures(&set, 1, 4, 0);
  Finish_Bink_texture_update(&set);
  Draw_Bink_textures(&set, 0, 0, 1, 1);
  EXPECT_FALSE(CheckGL(2)) << "no GL error creating, uploading or drawing";
  // Asked this late so that the error check above also runs where the size query is missing.
  // GTEST_SKIP returns at once, hence the free before it.
  if (!getLevelParam) {
    Free_Bink_textures(&set);
    GTEST_SKIP() << "glGetTexLevelParameteriv not offered";
  }
  const GLuint names[] = {static_cast<GLuint>(set.Ytexture), static_cast<GLuint>(set.cRtexture),
                          static_cast<GLuint>(set.cBtexture)};
  const GLint wantWidth[] = {1, 0, 0}, wantHeight[] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    glBindTexture(GL_TEXTURE_2D, names[i]);
    // Starts at -1 because 0 is a wanted width here: a query that wrote nothing must not pass.
    GLint w = -1, h = -1;
    getLevelParam(GL_TEXTURE_2D, 0, 0x1000 /* GL_TEXTURE_WIDTH */, &w);
    getLevelParam(GL_TEXTURE_2D, 0, 0x1001 /* GL_TEXTURE_HEIGHT */, &h);
    EXPECT_EQ(w, wantWidth[i]) << "plane " << i;
    EXPECT_EQ(h, wantHeight[i]) << "plane " << i;
  }
  Free_Bink_textures(&set);
}

}  // namespace
}  // namespace vz::test
