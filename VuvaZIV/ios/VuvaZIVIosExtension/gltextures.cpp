#include "VuvaZIV/ios/VuvaZIVIosExtension/gltextures.h"

#include <EGL/egl.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#ifndef GL_UNPACK_ROW_LENGTH_EXT
#define GL_UNPACK_ROW_LENGTH_EXT 0x0CF2
#endif

GLuint s_Program = 0;
GLuint s_VertexBuffer = 0;
GLuint s_IndexBuffer = 0;
GLuint s_VAO = 0;
GLint yscaleNPAIndex = -1, crcNPAIndex = -1, cbcNPAIndex = -1, adjNPAIndex = -1, AlphaNPAIndex = -1,
      coordXYIndex = -1;
int s_HasUnpackRowLength = 1;

const float bink2_consts[4][4] = {
    {1.402f, -0.71414f, 0.0f, 0.0f},
    {0.0f, -0.34414f, 1.772f, 0.0f},
    {-0.703749f, 0.5312151f, -0.8894745f, 0.0f},
    {1.0f, 1.0f, 1.0f, 1.0f},
};

const float bink1_consts[4][4] = {
    {1.5957947f, -0.81347656f, 0.0f, 0.0f},
    {0.0f, -0.39144897f, 2.0178223f, 0.0f},
    {-0.8740694f, 0.5317823f, -1.0859107f, 0.0f},
    {1.1641235f, 1.1641235f, 1.1641235f, 1.0f},
};

namespace {

const char kVertexSource[] =
    "attribute vec2 a_position;\n"
    "varying vec2 v_texcoords;\n"
    "uniform vec4 coord_xy;\n"
    "void main()\n"
    "{\n"
    "   gl_Position.xy = a_position * coord_xy.xy + coord_xy.zw;\n"
    "   gl_Position.z = 0.0;\n"
    "   gl_Position.w = 1.0;\n"
    "   v_texcoords = a_position;\n"
    "}\n";

const char kFragmentSource[] =
    "uniform sampler2D YTex;\n"
    "uniform sampler2D cRTex;\n"
    "uniform sampler2D cBTex;\n"
    "uniform sampler2D ATex;\n"
    "varying mediump vec2 v_texcoords;\n"
    "uniform mediump vec4 crcNPA;\n"
    "uniform mediump vec4 cbcNPA;\n"
    "uniform mediump vec4 adjNPA;\n"
    "uniform mediump vec4 yscaleNPA;\n"
    "uniform mediump vec4 AlphaNPA;\n"
    "void main()\n"
    "{\n"
    "   mediump float Y = texture2D(YTex, v_texcoords).x;\n"
    "   mediump float cR = texture2D(cRTex, v_texcoords).x;\n"
    "   mediump float cB = texture2D(cBTex, v_texcoords).x;\n"
    "   mediump float A = texture2D(ATex, v_texcoords).x;\n"
    "   mediump vec4 p;\n"
    "   p = yscaleNPA * Y;\n"
    "   p += crcNPA * cR;\n"
    "   p += cbcNPA * cB;\n"
    "   p += adjNPA;\n"
    "   p.w = A;\n"
    "   p *= AlphaNPA;\n"
    "   gl_FragColor = p;\n"
    "}\n";

const GLfloat Vertices[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
const GLushort Indices[4] = {0, 1, 2, 3};

// What the GL offers (set by Create_Bink_shaders) and the forcing setting.
int s_DetectedUnpackRowLength = 1;
int s_ForceRowUpload = 0;

PFNGLGENVERTEXARRAYSOESPROC s_GenVertexArrays = nullptr;
PFNGLBINDVERTEXARRAYOESPROC s_BindVertexArray = nullptr;

void bindVertexArray(GLuint vao) {
  if (s_BindVertexArray) s_BindVertexArray(vao);
}

uint32_t word(const BINKTEXTURESET* set, int index) { return Bink_texture_word(set, index); }

void setWord(BINKTEXTURESET* set, int index, uint32_t value) {
  std::memcpy(set->platform_data + 4 * index, &value, sizeof value);
}

bool planeExists(const BINKTEXTURESET* set, int wordIndex) {
  const BINKFRAMEPLANESET& p = set->bink_buffers.Frames[0];
  switch (wordIndex) {
    case BINK_TEX_WORD_Y: return p.YPlane.Allocate != 0;
    case BINK_TEX_WORD_CR: return p.cRPlane.Allocate != 0;
    case BINK_TEX_WORD_CB: return p.cBPlane.Allocate != 0;
    default: return p.APlane.Allocate != 0;
  }
}

void printLine(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The size of the picture the planes hold: the size of the Y and A textures
// and of every upload. The recorded size is the handle's output size, which a
// scaling mode (flags word bits 28-30) doubles along one axis or both, while
// the planes are always decoded at the coded size: 1 and 2 double the height,
// 3 the width, 4 and 5 both. In the flags word of a file read whole at open
// (all in memory, but not a memory image) bit 29 marks that and not the mode;
// there an axis counts as doubled where the output size does not fit the
// planes. Either way the size is bounded by the planes' own record, so no
// upload reads past them.
struct Extent {
  int32_t w, h;
};

Extent pictureExtent(const BINKTEXTURESET* set) {
  const BINKFRAMEBUFFERS& fb = set->bink_buffers;
  const uint32_t outW = word(set, BINK_TEX_WORD_WIDTH), outH = word(set, BINK_TEX_WORD_HEIGHT);
  const uint32_t flags = word(set, BINK_TEX_WORD_FLAGS);
  bool twiceW, twiceH;
  if ((flags & BINK_FLAG_ALL_IN_MEMORY) && !(flags & BINK_OPEN_FROM_MEMORY)) {
    twiceW = outW > fb.YABufferWidth;
    twiceH = outH > fb.YABufferHeight;
  } else {
    const uint32_t mode = (flags & BINK_OPEN_SCALE_MASK) >> BINK_OPEN_SCALE_SHIFT;
    twiceW = mode == 3 || mode == 4 || mode == 5;
    twiceH = mode == 1 || mode == 2 || mode == 4 || mode == 5;
  }
  const auto span = [](uint32_t out, bool twice, uint32_t planes) {
    const uint32_t coded = std::min(twice ? out / 2 : out, planes);
    return static_cast<int32_t>(std::min<uint32_t>(coded, INT32_MAX));
  };
  return {span(outW, twiceW, fb.YABufferWidth), span(outH, twiceH, fb.YABufferHeight)};
}

// Row-by-row upload of an area whose rows are `pitch` bytes apart.
void uploadRows(const uint8_t* src, uint32_t pitch, GLsizei w, GLsizei h) {
  if (pitch == static_cast<uint32_t>(w)) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_LUMINANCE, GL_UNSIGNED_BYTE, src);
    return;
  }
  for (GLsizei i = 0; i < h; ++i)
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, i, w, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                    src + static_cast<size_t>(i) * pitch);
}

// Whether the quad (x0, y0)-(x1, y1) of the viewport puts each texel of a
// picture of `pic` on one pixel's centre.
bool drawnOneToOne(const Extent& pic, float x0, float y0, float x1, float y1) {
  GLint vp[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, vp);
  const auto whole = [](double v) { return std::fabs(v - std::round(v)) < 1e-3; };
  const auto same = [](double a, double b) { return std::fabs(a - b) < 1e-3; };
  return pic.w > 0 && pic.h > 0 && same((double(x1) - x0) * vp[2], pic.w) && same((double(y1) - y0) * vp[3], pic.h) &&
         whole(double(x0) * vp[2]) && whole(double(y0) * vp[3]);
}

// The full-size planes' filter for this draw. Drawn one to one, a bilinear
// sample at a texel's centre is the texel itself, and the nearest sample is
// the same picture at a fraction of a software rasterizer's cost; otherwise
// they are filtered. (The half-size chroma planes are always filtered.)
void filterFullSize(GLuint texture, GLint filter) {
  if (!texture) return;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

}  // namespace

bool CheckGL(int site) {
  GLenum err = glGetError();
  if (err == GL_NO_ERROR) return false;
  std::printf("GL Error: %d @ %d\n", static_cast<int>(err), site);
  std::fflush(stdout);
  return true;
}

bool Bink_has_gl_extension(const char* extensions, const char* name) {
  if (!extensions || !name || !*name) return false;
  const size_t len = std::strlen(name);
  for (const char* at = std::strstr(extensions, name); at; at = std::strstr(at + len, name)) {
    const bool starts = at == extensions || at[-1] == ' ';
    const bool ends = at[len] == ' ' || at[len] == '\0';
    if (starts && ends) return true;
  }
  return false;
}

void Bink_force_row_upload(int force) {
  s_ForceRowUpload = force ? 1 : 0;
  s_HasUnpackRowLength = s_ForceRowUpload ? 0 : s_DetectedUnpackRowLength;
}

bool Shader_Compile(GLenum type, const char* source, GLuint* shader) {
  if (!source || !shader) return false;
  *shader = glCreateShader(type);
  bool failed = CheckGL(159);
  glShaderSource(*shader, 1, &source, nullptr);
  failed |= CheckGL(163);
  glCompileShader(*shader);
  failed |= CheckGL(172);
  if (failed) return false;
  GLint compiled = GL_FALSE;
  glGetShaderiv(*shader, GL_COMPILE_STATUS, &compiled);
  if (!compiled) {
    char log[1024] = {};
    GLsizei length = 0;
    glGetShaderInfoLog(*shader, sizeof log, &length, log);
    printLine(log);
    const GLubyte* version = glGetString(GL_SHADING_LANGUAGE_VERSION);
    printLine(version ? reinterpret_cast<const char*>(version) : "");
    return false;
  }
  return true;
}

// Shader_BuildOurShaders: the geometry of the one quadrilateral. Without the
// OES vertex-array-object functions s_VAO stays 0 and the draw binds the
// buffers and the attribute itself, as it does anyway.
static void Shader_BuildOurShaders(bool offersVertexArrays) {
  s_GenVertexArrays = nullptr;
  s_BindVertexArray = nullptr;
  if (offersVertexArrays) {
    auto gen = reinterpret_cast<PFNGLGENVERTEXARRAYSOESPROC>(eglGetProcAddress("glGenVertexArraysOES"));
    auto bind = reinterpret_cast<PFNGLBINDVERTEXARRAYOESPROC>(eglGetProcAddress("glBindVertexArrayOES"));
    if (gen && bind) {
      s_GenVertexArrays = gen;
      s_BindVertexArray = bind;
    }
  }
  glGenBuffers(1, &s_VertexBuffer);
  glGenBuffers(1, &s_IndexBuffer);
  s_VAO = 0;
  if (s_GenVertexArrays) s_GenVertexArrays(1, &s_VAO);
  bindVertexArray(s_VAO);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s_IndexBuffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof Indices, Indices, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, s_VertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof Vertices, Vertices, GL_STATIC_DRAW);
  bindVertexArray(0);
}

bool Create_Bink_shaders(void) {
  const GLubyte* ext = glGetString(GL_EXTENSIONS);
  const char* extensions = reinterpret_cast<const char*>(ext);
  const bool offersVertexArrays = Bink_has_gl_extension(extensions, "GL_OES_vertex_array_object");
  s_DetectedUnpackRowLength = Bink_has_gl_extension(extensions, "GL_EXT_unpack_subimage") ? 1 : 0;
  s_HasUnpackRowLength = s_ForceRowUpload ? 0 : s_DetectedUnpackRowLength;

  GLuint vs = 0, fs = 0;
  if (!Shader_Compile(GL_VERTEX_SHADER, kVertexSource, &vs)) {
    if (vs) glDeleteShader(vs);
    printLine("Couldn't compile vertex shader.");
    return false;
  }
  if (!Shader_Compile(GL_FRAGMENT_SHADER, kFragmentSource, &fs)) {
    glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    printLine("Couldn't compile fragment shader.");
    return false;
  }
  s_Program = glCreateProgram();
  glAttachShader(s_Program, vs);
  glAttachShader(s_Program, fs);
  glBindAttribLocation(s_Program, 0, "a_position");
  glLinkProgram(s_Program);
  GLint linked = GL_FALSE;
  const bool glError = CheckGL(141);
  glGetProgramiv(s_Program, GL_LINK_STATUS, &linked);
  if (glError || !linked) {
    glDeleteShader(vs);
    glDeleteShader(fs);
    glDeleteProgram(s_Program);
    s_Program = 0;
    printLine("Couldn't link program.");
    return false;
  }
  glDetachShader(s_Program, vs);
  glDetachShader(s_Program, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
  glUseProgram(s_Program);

  glUniform1i(glGetUniformLocation(s_Program, "YTex"), 0);
  glUniform1i(glGetUniformLocation(s_Program, "cRTex"), 1);
  glUniform1i(glGetUniformLocation(s_Program, "cBTex"), 2);
  glUniform1i(glGetUniformLocation(s_Program, "ATex"), 3);

  yscaleNPAIndex = glGetUniformLocation(s_Program, "yscaleNPA");
  crcNPAIndex = glGetUniformLocation(s_Program, "crcNPA");
  cbcNPAIndex = glGetUniformLocation(s_Program, "cbcNPA");
  adjNPAIndex = glGetUniformLocation(s_Program, "adjNPA");
  AlphaNPAIndex = glGetUniformLocation(s_Program, "AlphaNPA");
  coordXYIndex = glGetUniformLocation(s_Program, "coord_xy");

  Shader_BuildOurShaders(offersVertexArrays);
  return !CheckGL(376);
}

void CreateTexture(GLuint* name, int32_t width, int32_t height, uint8_t fill) {
  const int32_t w = width > 0 ? width : 0;
  const int32_t h = height > 0 ? height : 0;
  glGenTextures(1, name);
  glBindTexture(GL_TEXTURE_2D, *name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Filled in one upload of whole rows (byte-aligned) rather than a call per
  // row: at 1080p the calls alone were thousands at the first frame.
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[bytes ? bytes : 1]);
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  if (alignment != 1) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (pixels) {
    std::memset(pixels.get(), fill, bytes);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, pixels.get());
  } else {  // no memory for the whole plane: one row at a time
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    std::vector<uint8_t> row(static_cast<size_t>(w), fill);
    for (int32_t y = 0; y < h; ++y)
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, w, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE, row.data());
  }
  if (alignment != 1) glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

bool Create_Bink_textures(BINKTEXTURESET* set, int32_t width, int32_t height, uint32_t flags) {
  setWord(set, BINK_TEX_WORD_WIDTH, static_cast<uint32_t>(width));
  setWord(set, BINK_TEX_WORD_HEIGHT, static_cast<uint32_t>(height));
  setWord(set, BINK_TEX_WORD_FLAGS, flags);

  // Textures of the picture the planes hold; the draw stretches it to the
  // rectangle, which is where a scaled video's output size shows.
  const Extent pic = pictureExtent(set);
  const BINKFRAMEBUFFERS& fb = set->bink_buffers;
  if (!s_HasUnpackRowLength && (fb.YABufferWidth != static_cast<uint32_t>(pic.w) ||
                                fb.cRcBBufferWidth != static_cast<uint32_t>(pic.w / 2))) {
    std::fputs("Video width isn't properly aligned and GL device doesn't support GL_EXT_unpack_subimage - "
               "this will result in slow texture uploads.",
               stdout);
    std::fflush(stdout);
  }

  struct PlaneTexture {
    int word;
    int32_t w, h;
    uint8_t fill;
  };
  const PlaneTexture planes[] = {
      {BINK_TEX_WORD_Y, pic.w, pic.h, 0},
      {BINK_TEX_WORD_CR, pic.w / 2, pic.h / 2, 128},
      {BINK_TEX_WORD_CB, pic.w / 2, pic.h / 2, 128},
      {BINK_TEX_WORD_A, pic.w, pic.h, 0},
  };
  for (const PlaneTexture& p : planes) {
    setWord(set, p.word, 0);
    if (!planeExists(set, p.word)) continue;
    GLuint name = 0;
    CreateTexture(&name, p.w, p.h, p.fill);
    setWord(set, p.word, name);
  }
  set->Ytexture = word(set, BINK_TEX_WORD_Y);
  set->cRtexture = word(set, BINK_TEX_WORD_CR);
  set->cBtexture = word(set, BINK_TEX_WORD_CB);
  set->Atexture = word(set, BINK_TEX_WORD_A);
  return true;
}

void Free_Bink_textures(BINKTEXTURESET* set) {
  for (int w : {BINK_TEX_WORD_Y, BINK_TEX_WORD_CR, BINK_TEX_WORD_CB, BINK_TEX_WORD_A}) {
    if (!planeExists(set, w)) continue;
    GLuint name = word(set, w);
    if (name) glDeleteTextures(1, &name);
  }
}

void Start_Bink_texture_update(BINKTEXTURESET*) {}

void update_plane_texture_rect(GLuint texture, int shift, const BINKPLANE* plane, int32_t width,
                               int32_t height) {
  const GLsizei w = width > 0 ? width >> shift : 0;
  const GLsizei h = height > 0 ? height >> shift : 0;
  // Nothing to write into or read from; a pitch shorter than a row would read
  // past the plane.
  if (!texture || !plane || !plane->Buffer || w == 0 || h == 0 ||
      plane->BufferPitch < static_cast<uint32_t>(w))
    return;
  const auto* src = static_cast<const uint8_t*>(plane->Buffer);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Rows of a width that is not a multiple of 4 are packed: read them byte-aligned.
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  if (alignment != 1) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (s_HasUnpackRowLength) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH_EXT, static_cast<GLint>(plane->BufferPitch));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_LUMINANCE, GL_UNSIGNED_BYTE, src);
    glPixelStorei(GL_UNPACK_ROW_LENGTH_EXT, 0);
  } else {
    uploadRows(src, plane->BufferPitch, w, h);
  }
  if (alignment != 1) glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void Finish_Bink_texture_update(BINKTEXTURESET* set) {
  const BINKFRAMEBUFFERS& fb = set->bink_buffers;
  const BINKFRAMEPLANESET& frame = fb.Frames[fb.FrameNum & 1];
  const Extent pic = pictureExtent(set);
  // Half of these is at most the chroma planes' own size.
  const int32_t cw = std::min<int64_t>(pic.w, 2 * int64_t(fb.cRcBBufferWidth));
  const int32_t ch = std::min<int64_t>(pic.h, 2 * int64_t(fb.cRcBBufferHeight));
  glActiveTexture(GL_TEXTURE0);
  update_plane_texture_rect(word(set, BINK_TEX_WORD_Y), 0, &frame.YPlane, pic.w, pic.h);
  update_plane_texture_rect(word(set, BINK_TEX_WORD_CR), 1, &frame.cRPlane, cw, ch);
  update_plane_texture_rect(word(set, BINK_TEX_WORD_CB), 1, &frame.cBPlane, cw, ch);
  if (planeExists(set, BINK_TEX_WORD_A))
    update_plane_texture_rect(word(set, BINK_TEX_WORD_A), 0, &frame.APlane, pic.w, pic.h);
}

void Draw_Bink_textures(BINKTEXTURESET* set, float x0, float y0, float x1, float y1) {
  // Before the program and its buffers exist there is nothing to draw with:
  // with no buffers bound, GL would read the vertices and indices from address 0.
  if (!s_Program) return;
  glUseProgram(s_Program);
  bindVertexArray(s_VAO);
  glBindBuffer(GL_ARRAY_BUFFER, s_VertexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s_IndexBuffer);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);

  const GLint filter = drawnOneToOne(pictureExtent(set), x0, y0, x1, y1) ? GL_NEAREST : GL_LINEAR;
  if (word(set, BINK_TEX_WORD_A)) {
    glActiveTexture(GL_TEXTURE3);
    filterFullSize(word(set, BINK_TEX_WORD_A), filter);
  }
  glActiveTexture(GL_TEXTURE0);
  filterFullSize(word(set, BINK_TEX_WORD_Y), filter);
  glBindTexture(GL_TEXTURE_2D, word(set, BINK_TEX_WORD_Y));
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, word(set, BINK_TEX_WORD_CR));
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, word(set, BINK_TEX_WORD_CB));
  // A video with alpha gets its A plane on unit 3; otherwise unit 3 keeps the host's texture.
  if (word(set, BINK_TEX_WORD_A)) {
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, word(set, BINK_TEX_WORD_A));
  }
  glDisable(GL_BLEND);
  glActiveTexture(GL_TEXTURE0);

  const float(*c)[4] = (word(set, BINK_TEX_WORD_FLAGS) & BINK_FLAG_FULL_RANGE) ? bink2_consts : bink1_consts;
  glUniform4fv(yscaleNPAIndex, 1, c[3]);
  glUniform4fv(crcNPAIndex, 1, c[0]);
  glUniform4fv(cbcNPAIndex, 1, c[1]);
  glUniform4fv(adjNPAIndex, 1, c[2]);
  glUniform4f(AlphaNPAIndex, 1.0f, 1.0f, 1.0f, 1.0f);
  glUniform4f(coordXYIndex, 2.0f * (x1 - x0), -2.0f * (y1 - y0), 2.0f * x0 - 1.0f, 1.0f - 2.0f * y0);

  glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, nullptr);
  bindVertexArray(0);
}
