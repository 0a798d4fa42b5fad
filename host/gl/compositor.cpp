#include "host/gl/compositor.h"

#include <EGL/egl.h>
#include <GLES2/gl2ext.h>

#include <cmath>

#include "platform/log.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"

namespace vz::gl {
namespace {

using ui::AffineTransform;
using ui::Color;
using ui::Rect;

constexpr int kMaxClips = 4;

const char* kVertex =
    "attribute vec2 pos;\n"
    "attribute vec2 uv;\n"
    "uniform vec2 target;\n"
    "varying vec2 vUv;\n"
    "void main() {\n"
    "  vUv = uv;\n"
    "  gl_Position = vec4(pos.x / target.x * 2.0 - 1.0, 1.0 - pos.y / target.y * 2.0, 0.0, 1.0);\n"
    "}\n";

// Both fragment programs: precision, the clipping rectangles, the colour.
#define VZ_FRAGMENT_HEAD                                                        \
  "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"                                        \
  "precision highp float;\n"                                                   \
  "#else\n"                                                                    \
  "precision mediump float;\n"                                                 \
  "#endif\n"                                                                   \
  "varying vec2 vUv;\n"                                                        \
  "uniform vec4 color;\n"                                                      \
  "uniform int clipCount;\n"                                                   \
  "uniform mat3 clips[4];\n"                                                   \
  "void clip() {\n"                                                            \
  "  for (int i = 0; i < 4; ++i) {\n"                                          \
  "    if (i >= clipCount) break;\n"                                           \
  "    vec3 q = clips[i] * vec3(gl_FragCoord.xy, 1.0);\n"                      \
  "    if (q.x < 0.0 || q.x > 1.0 || q.y < 0.0 || q.y > 1.0) discard;\n"       \
  "  }\n"                                                                      \
  "}\n"

// Colours, images (premultiplied) and the stage (opaque: its alpha is not used).
const char* kFragment = VZ_FRAGMENT_HEAD
    "uniform float useTexture;\n"
    "uniform sampler2D picture;\n"
    "void main() {\n"
    "  clip();\n"
    "  vec4 c = useTexture > 0.5 ? texture2D(picture, vUv) : vec4(1.0);\n"
    "  if (useTexture > 1.5) c.a = 1.0;\n"
    "  gl_FragColor = c * color;\n"
    "}\n";

// Video pictures: Y'CbCr planes to RGB with the picture's matrix and range.
const char* kVideoFragment = VZ_FRAGMENT_HEAD
    "uniform sampler2D planeY;\n"
    "uniform sampler2D planeCb;\n"
    "uniform sampler2D planeCr;\n"
    "uniform mat3 matrix;\n"
    "uniform vec3 offset;\n"
    "void main() {\n"
    "  clip();\n"
    "  vec3 s = vec3(texture2D(planeY, vUv).r, texture2D(planeCb, vUv).r, texture2D(planeCr, vUv).r);\n"
    "  gl_FragColor = vec4(clamp(matrix * (s - offset), 0.0, 1.0), 1.0) * color;\n"
    "}\n";

GLuint compile(GLenum type, const char* source) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    vz::log("compositor: shader does not compile: %s", log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Maps a view's bounds space to its superview's bounds space (anchor in the middle).
AffineTransform localToSuper(ui::Point position, const Rect& bounds, const AffineTransform& t) {
  double cx = bounds.origin.x + bounds.size.width / 2, cy = bounds.origin.y + bounds.size.height / 2;
  return AffineTransform::translation(-cx, -cy).concat(t).concat(AffineTransform::translation(position.x, position.y));
}

Color premultiplied(const Color& c, double opacity) {
  double a = std::fmin(std::fmax(c.a, 0.0), 1.0) * opacity;
  return {c.r * a, c.g * a, c.b * a, a};
}

}  // namespace

struct Compositor::Clip {
  GLfloat m[9];  // column-major: GL window pixel (y up) -> the clipping rect's unit square
};

struct Compositor::VideoTexture {
  std::weak_ptr<const ui::PlanarPicture> picture;
  GLuint planes[3] = {0, 0, 0};
  uint64_t used = 0;
  ~VideoTexture() {
    if (planes[0]) glDeleteTextures(3, planes);
  }
};

struct Compositor::Texture {
  std::weak_ptr<const ui::Image> image;
  GLuint name = 0;
  uint64_t used = 0;
  ~Texture() {
    if (name) glDeleteTextures(1, &name);
  }
};

std::unique_ptr<Compositor> Compositor::create() {
  std::unique_ptr<Compositor> c(new Compositor);
  if (!c->build()) return nullptr;
  return c;
}

Compositor::~Compositor() {
  textures_.clear();
  videoTextures_.clear();
  if (plain_.name) glDeleteProgram(plain_.name);
  if (video_.name) glDeleteProgram(video_.name);
  if (buffer_) glDeleteBuffers(1, &buffer_);
}

GLuint link(const char* fragment) {
  GLuint v = compile(GL_VERTEX_SHADER, kVertex), f = compile(GL_FRAGMENT_SHADER, fragment);
  if (!v || !f) {
    if (v) glDeleteShader(v);
    if (f) glDeleteShader(f);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, v);
  glAttachShader(program, f);
  glBindAttribLocation(program, 0, "pos");
  glBindAttribLocation(program, 1, "uv");
  glLinkProgram(program);
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    vz::log("compositor: program does not link");
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

bool Compositor::Program::locate(GLuint p) {
  name = p;
  if (!p) return false;
  uTarget = glGetUniformLocation(p, "target");
  uColor = glGetUniformLocation(p, "color");
  uClipCount = glGetUniformLocation(p, "clipCount");
  uClips = glGetUniformLocation(p, "clips");
  uUseTexture = glGetUniformLocation(p, "useTexture");
  uMatrix = glGetUniformLocation(p, "matrix");
  uOffset = glGetUniformLocation(p, "offset");
  glUseProgram(p);
  for (const char* sampler : {"picture", "planeY"}) glUniform1i(glGetUniformLocation(p, sampler), 0);
  glUniform1i(glGetUniformLocation(p, "planeCb"), 1);
  glUniform1i(glGetUniformLocation(p, "planeCr"), 2);
  glUseProgram(0);
  return true;
}

bool Compositor::build() {
  if (!plain_.locate(link(kFragment)) || !video_.locate(link(kVideoFragment))) return false;
  glGenBuffers(1, &buffer_);
  return true;
}

void Compositor::setStage(const ui::View* view, GLuint texture) {
  stageView_ = view;
  stageTexture_ = texture;
}

void Compositor::draw(const ui::View& root, const Framebuffer& target, Color clear) {
  ++generation_;
  quads_ = 0;
  targetW_ = target.width();
  targetH_ = target.height();
  target.bind();
  // Whatever the extension left bound must not catch our buffer.
  static auto bindVertexArray =
      reinterpret_cast<PFNGLBINDVERTEXARRAYOESPROC>(eglGetProcAddress("glBindVertexArrayOES"));
  if (bindVertexArray) bindVertexArray(0);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(float(clear.r), float(clear.g), float(clear.b), float(clear.a));
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  for (const Program* p : {&video_, &plain_}) {
    glUseProgram(p->name);
    glUniform2f(p->uTarget, float(targetW_), float(targetH_));
  }
  current_ = &plain_;
  glActiveTexture(GL_TEXTURE0);
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), reinterpret_cast<const void*>(2 * sizeof(GLfloat)));

  Rect b = root.layer().presentationBounds();
  double sx = b.size.width > 0 ? targetW_ / b.size.width : 1, sy = b.size.height > 0 ? targetH_ / b.size.height : 1;
  AffineTransform toTarget = AffineTransform::translation(-b.origin.x, -b.origin.y).concat(AffineTransform::scale(sx, sy));
  std::vector<Clip> clips;
  drawView(root, toTarget, 1.0, clips, true);

  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  for (int i = 2; i >= 0; --i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glDisable(GL_BLEND);
  glUseProgram(0);
  current_ = nullptr;

  // Textures of images no longer shown go (a movie's pictures, removed views).
  for (auto it = textures_.begin(); it != textures_.end();) {
    if (it->second->image.expired() || generation_ - it->second->used > 8) it = textures_.erase(it);
    else ++it;
  }
  for (auto it = videoTextures_.begin(); it != videoTextures_.end();) {
    if (it->second->picture.expired() || generation_ - it->second->used > 8) it = videoTextures_.erase(it);
    else ++it;
  }
}

void Compositor::drawView(const ui::View& view, const AffineTransform& parent, double opacity,
                          std::vector<Clip>& clips, bool isRoot) {
  const ui::Layer& layer = view.layer();
  AffineTransform m = parent;
  Rect bounds = layer.presentationBounds();
  if (!isRoot) {
    if (layer.isHidden()) return;
    opacity *= layer.presentationOpacity();
    if (!(opacity > 0)) return;
    m = localToSuper(layer.presentationPosition(), bounds, layer.presentationTransform()).concat(parent);
  }
  if (auto bg = layer.presentationBackgroundColor()) {
    if (bg->a > 0) drawQuad(m, bounds, premultiplied(*bg, opacity), 0, false, clips);
  }
  Color tint{opacity, opacity, opacity, opacity};
  if (&view == stageView_ && stageTexture_) {
    drawQuad(m, bounds, tint, stageTexture_, true, clips);
  } else if (auto image = view.displayedImage()) {
    if (GLuint tex = textureFor(image)) drawQuad(m, bounds, tint, tex, false, clips);
  }

  // The clips as they were, for the views after this one.
  std::vector<Clip> outer;
  const bool clipping = layer.masksToBounds();
  if (clipping) {
    outer = clips;
    // Unit square of the bounds -> target pixels (y down) -> GL window pixels (y up); inverted for the shader.
    if (!(bounds.size.width > 0 && bounds.size.height > 0)) return;
    AffineTransform unit = AffineTransform::scale(bounds.size.width, bounds.size.height)
                               .concat(AffineTransform::translation(bounds.origin.x, bounds.origin.y))
                               .concat(m)
                               .concat(AffineTransform{1, 0, 0, -1, 0, double(targetH_)});
    double det = unit.a * unit.d - unit.b * unit.c;
    if (!(std::fabs(det) > 1e-12)) return;
    AffineTransform inv = unit.inverted();
    if (clips.size() >= size_t(kMaxClips)) {
      static bool told = false;
      if (!told) vz::log("compositor: more than %d nested clipping views; the outermost ones are not applied", kMaxClips);
      told = true;
      clips.erase(clips.begin());
    }
    clips.push_back(Clip{{GLfloat(inv.a), GLfloat(inv.b), 0, GLfloat(inv.c), GLfloat(inv.d), 0, GLfloat(inv.tx),
                          GLfloat(inv.ty), 1}});
  }
  // Copy: drawing never changes the tree, but keep the list alive while walking it.
  std::vector<std::shared_ptr<ui::View>> subviews = view.subviews();
  for (const auto& sub : subviews) drawView(*sub, m, opacity, clips, false);
  for (const auto& sub : layer.sublayers()) drawLayer(*sub, m, opacity, clips);
  if (clipping) clips = std::move(outer);
}

void Compositor::drawLayer(const ui::Layer& layer, const AffineTransform& parent, double opacity,
                           std::vector<Clip>& clips) {
  if (layer.isHidden()) return;
  opacity *= layer.presentationOpacity();
  if (!(opacity > 0)) return;
  Rect bounds = layer.presentationBounds();
  AffineTransform m = localToSuper(layer.presentationPosition(), bounds, layer.presentationTransform()).concat(parent);
  if (auto bg = layer.presentationBackgroundColor()) {
    if (bg->a > 0) drawQuad(m, bounds, premultiplied(*bg, opacity), 0, false, clips);
  }
  auto fitted = [&](int pw, int ph) {
    if (layer.contentsGravity() != ui::ContentsGravity::ResizeAspect || pw <= 0 || ph <= 0 ||
        !(bounds.size.width > 0 && bounds.size.height > 0))
      return bounds;
    double k = std::fmin(bounds.size.width / pw, bounds.size.height / ph);
    double w = pw * k, h = ph * k;
    return Rect(bounds.midX() - w / 2, bounds.midY() - h / 2, w, h);
  };
  const Color tint{opacity, opacity, opacity, opacity};
  if (auto picture = layer.videoContents()) {
    if (const VideoTexture* tex = videoTexturesFor(picture))
      drawVideoQuad(m, fitted(picture->width, picture->height), tint, *tex, *picture, clips);
  } else if (auto image = layer.contents()) {
    if (GLuint tex = textureFor(image))
      drawQuad(m, fitted(image->pixelWidth(), image->pixelHeight()), tint, tex, false, clips);
  }
  for (const auto& sub : layer.sublayers()) drawLayer(*sub, m, opacity, clips);
}

void Compositor::drawQuad(const AffineTransform& m, const Rect& r, const Color& color, GLuint texture, bool stage,
                          const std::vector<Clip>& clips) {
  const bool flipV = stage, opaque = stage;
  if (!(r.size.width != 0 && r.size.height != 0)) return;
  GLfloat v[16];
  quadCorners(m, r, flipV, v);
  use(plain_);
  glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
  glUniform4f(plain_.uColor, GLfloat(color.r), GLfloat(color.g), GLfloat(color.b), GLfloat(color.a));
  glUniform1f(plain_.uUseTexture, !texture ? 0.f : opaque ? 2.f : 1.f);
  if (texture) glBindTexture(GL_TEXTURE_2D, texture);
  glUniform1i(plain_.uClipCount, GLint(clips.size()));
  if (!clips.empty()) glUniformMatrix3fv(plain_.uClips, GLsizei(clips.size()), GL_FALSE, clips.front().m);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  ++quads_;
}

void Compositor::use(const Program& p) {
  if (current_ == &p) return;
  glUseProgram(p.name);
  current_ = &p;
}

void Compositor::quadCorners(const AffineTransform& m, const Rect& r, bool flipV, GLfloat v[16]) {
  const double xs[2] = {r.origin.x, r.origin.x + r.size.width};
  const double ys[2] = {r.origin.y, r.origin.y + r.size.height};
  int k = 0;
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      ui::Point p = m.apply({xs[i], ys[j]});
      v[k++] = GLfloat(p.x);
      v[k++] = GLfloat(p.y);
      v[k++] = GLfloat(i);
      v[k++] = GLfloat(flipV ? 1 - j : j);
    }
  }
}

void Compositor::drawVideoQuad(const AffineTransform& m, const Rect& r, const Color& color, const VideoTexture& tex,
                               const ui::PlanarPicture& picture, const std::vector<Clip>& clips) {
  if (!(r.size.width != 0 && r.size.height != 0)) return;
  GLfloat v[16];
  quadCorners(m, r, false, v);
  use(video_);
  glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
  glUniform4f(video_.uColor, GLfloat(color.r), GLfloat(color.g), GLfloat(color.b), GLfloat(color.a));
  // Columns: what Y', Cb and Cr each add to R, G and B.
  const GLfloat kY = picture.fullRange ? 1.0f : 255.0f / 219.0f;
  const GLfloat kC = picture.fullRange ? 1.0f : 255.0f / 224.0f;
  const GLfloat kr = picture.bt709 ? 0.2126f : 0.299f, kb = picture.bt709 ? 0.0722f : 0.114f, kg = 1 - kr - kb;
  const GLfloat rCr = 2 * (1 - kr) * kC, bCb = 2 * (1 - kb) * kC;
  const GLfloat gCb = -bCb * kb / kg, gCr = -rCr * kr / kg;
  const GLfloat matrix[9] = {kY, kY, kY, 0, gCb, bCb, rCr, gCr, 0};
  glUniformMatrix3fv(video_.uMatrix, 1, GL_FALSE, matrix);
  glUniform3f(video_.uOffset, picture.fullRange ? 0.0f : 16.0f / 255, 128.0f / 255, 128.0f / 255);
  for (int i = 2; i >= 0; --i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, tex.planes[i]);
  }
  glUniform1i(video_.uClipCount, GLint(clips.size()));
  if (!clips.empty()) glUniformMatrix3fv(video_.uClips, GLsizei(clips.size()), GL_FALSE, clips.front().m);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  ++quads_;
}

const Compositor::VideoTexture* Compositor::videoTexturesFor(const std::shared_ptr<const ui::PlanarPicture>& picture) {
  if (!picture || picture->width <= 0 || picture->height <= 0) return nullptr;
  const int cw = picture->chromaWidth(), ch = picture->chromaHeight();
  if (picture->y.size() != size_t(picture->width) * picture->height || picture->cb.size() != size_t(cw) * ch ||
      picture->cr.size() != size_t(cw) * ch)
    return nullptr;
  auto& slot = videoTextures_[picture.get()];
  if (slot && slot->picture.lock() != picture) slot.reset();
  if (!slot) {
    slot = std::make_unique<VideoTexture>();
    slot->picture = picture;
    glGenTextures(3, slot->planes);
    GLint align = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const std::vector<uint8_t>* planes[3] = {&picture->y, &picture->cb, &picture->cr};
    for (int i = 0; i < 3; ++i) {
      glBindTexture(GL_TEXTURE_2D, slot->planes[i]);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      const int w = i ? cw : picture->width, h = i ? ch : picture->height;
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, planes[i]->data());
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, align);
    glActiveTexture(GL_TEXTURE0);
  }
  slot->used = generation_;
  return slot.get();
}

GLuint Compositor::textureFor(const std::shared_ptr<const ui::Image>& image) {
  if (!image || image->pixelWidth() <= 0 || image->pixelHeight() <= 0) return 0;
  auto& slot = textures_[image.get()];
  if (slot && slot->image.lock() != image) slot.reset();  // an address reused by a new image
  if (!slot) {
    slot = std::make_unique<Texture>();
    slot->image = image;
    // Premultiplied, as the blending expects.
    const std::vector<uint8_t>& src = image->rgba();
    std::vector<uint8_t> px(src.size());
    for (size_t i = 0; i + 3 < src.size(); i += 4) {
      unsigned a = src[i + 3];
      px[i] = uint8_t((src[i] * a + 127) / 255);
      px[i + 1] = uint8_t((src[i + 1] * a + 127) / 255);
      px[i + 2] = uint8_t((src[i + 2] * a + 127) / 255);
      px[i + 3] = uint8_t(a);
    }
    glGenTextures(1, &slot->name);
    glBindTexture(GL_TEXTURE_2D, slot->name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLint align = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image->pixelWidth(), image->pixelHeight(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 px.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, align);
  }
  slot->used = generation_;
  return slot->name;
}

}  // namespace vz::gl
