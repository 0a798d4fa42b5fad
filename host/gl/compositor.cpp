/*
 * Draws a tree of views and their layers into a framebuffer through OpenGL ES 2, parents before
 * children, as textured or plain quads in target pixels. A frame goes through drawTree, which sets
 * the GL state, walks the tree with drawView and drawLayer, and then drops cached textures and
 * text layouts that have gone unused. The quad, video and text routines each ask prepare for a
 * program; it applies clips, scissor and blending and skips GL calls whose state is already in
 * force. The frame counter generation_ dates the caches and tells when a program needs the target
 * size again. stageAlone walks the same tree without GL to tell whether the stage is the one thing
 * that would show. Apart from setStage and stageAlone, the calls need the GL context current.
 */
#include "host/gl/compositor.h"

#include <EGL/egl.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "host/gl/program.h"
#include "platform/log.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"

namespace vz::gl {
namespace {

using ui::AffineTransform;
using ui::Color;
using ui::Rect;

// Equals the length of the clips array and the loop bound in kClipTest; the three have to change
// together, or pushClip would hand the shader more matrices than it declares.
constexpr int kMaxClips = 4;

// There is no model matrix here: the corners are put through the view transforms on the CPU, so
// pos already holds target pixels.
const char* kVertex =
    "attribute vec2 pos;\n"
    "attribute vec2 uv;\n"
    "uniform vec3 target;\n"  // target pixels -> clip space: x * t.x - 1, y * t.y + t.z
    "varying vec2 vUv;\n"
    "void main() {\n"
    "  vUv = uv;\n"
    "  gl_Position = vec4(pos.x * target.x - 1.0, pos.y * target.y + target.z, 0.0, 1.0);\n"
    "}\n";

// Comes first in each fragment source. One of the two clip() definitions must follow it and then a
// body, since the bodies call clip() and read color and vUv.
const char* kFragmentHead =
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
    "precision highp float;\n"
    "#else\n"
    "precision mediump float;\n"
    "#endif\n"
    "varying vec2 vUv;\n"
    "uniform vec4 color;\n";

// The rotated clips: GL window pixel -> each clipping rect's unit square.
const char* kClipTest =
    "uniform int clipCount;\n"
    "uniform mat3 clips[4];\n"
    "void clip() {\n"
    "  for (int i = 0; i < 4; ++i) {\n"
    "    if (i >= clipCount) break;\n"
    "    vec3 q = clips[i] * vec3(gl_FragCoord.xy, 1.0);\n"
    "    if (q.x < 0.0 || q.x > 1.0 || q.y < 0.0 || q.y > 1.0) discard;\n"
    "  }\n"
    "}\n";
// An empty clip() lets the same bodies serve quads without rotated clips, which then pay for no
// loop and no discard.
const char* kNoClipTest = "void clip() {}\n";

// The bodies, by kind: a colour, an image (premultiplied), the stage (opaque:
// its alpha is not used), a video picture (Y'CbCr planes to RGB with the
// picture's matrix and range).
const char* kBodies[] = {
    "void main() {\n"
    "  clip();\n"
    "  gl_FragColor = color;\n"
    "}\n",
    "uniform sampler2D picture;\n"
    "void main() {\n"
    "  clip();\n"
    "  gl_FragColor = texture2D(picture, vUv) * color;\n"
    "}\n",
    "uniform sampler2D picture;\n"
    "void main() {\n"
    "  clip();\n"
    "  gl_FragColor = vec4(texture2D(picture, vUv).rgb, 1.0) * color;\n"
    "}\n",
    "uniform sampler2D planeY;\n"
    "uniform sampler2D planeCb;\n"
    "uniform sampler2D planeCr;\n"
    "uniform mat3 matrix;\n"
    "uniform vec3 offset;\n"
    "void main() {\n"
    "  clip();\n"
    "  vec3 s = vec3(texture2D(planeY, vUv).r, texture2D(planeCb, vUv).r, texture2D(planeCr, vUv).r);\n"
    "  gl_FragColor = vec4(clamp(matrix * (s - offset), 0.0, 1.0), 1.0) * color;\n"
    "}\n",
    "uniform sampler2D picture;\n"
    "void main() {\n"
    "  clip();\n"
    "  gl_FragColor = color * texture2D(picture, vUv).r;\n"
    "}\n",
};

// Maps a view's bounds space to its superview's bounds space (anchor in the middle).
AffineTransform localToSuper(ui::Point position, const Rect& bounds, const AffineTransform& t) {
  // The centre of the bounds moves to the origin, the transform turns or scales about it, and
  // position then places it. With bounds 100 x 50 at (0, 0), no transform and position (200, 80),
  // the corner (0, 0) goes to (-50, -25) and ends at (150, 55).
  double cx = bounds.origin.x + bounds.size.width / 2, cy = bounds.origin.y + bounds.size.height / 2;
  return AffineTransform::translation(-cx, -cy).concat(t).concat(AffineTransform::translation(position.x, position.y));
}

// Alpha is held to 0..1 before opacity scales it, and the colour channels follow the result, as
// the GL_ONE blending needs. Red 1 with alpha 0.5 under opacity 0.5 gives red 0.25 and alpha 0.25.
Color premultiplied(const Color& c, double opacity) {
  double a = std::fmin(std::fmax(c.a, 0.0), 1.0) * opacity;
  return {c.r * a, c.g * a, c.b * a, a};
}

}  // namespace

// Holds the nine floats and nothing else, because prepare passes a vector of these to GL as one
// run of matrices. Another field would shift each matrix after the first.
struct Compositor::Clip {
  GLfloat m[9];  // column-major: GL window pixel (y up) -> the clipping rect's unit square
};

// The clips in force: the axis-aligned ones as one scissor rectangle, the others tested per fragment.
struct Compositor::Clips {
  // Outermost first, so pushClip can drop the front one when there are too many.
  std::vector<Clip> tested;
  // While this is false the box means nothing. Its zeros would otherwise read as an empty clip and
  // hide everything.
  bool scissored = false;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // GL window pixels [x0, x1) x [y0, y1)
  bool nothing() const { return scissored && (x1 <= x0 || y1 <= y0); }
};

// The picture is held weakly, so the cache doesn't keep decoded frames in memory. The three names
// are generated together, so testing the first is enough before deleting them.
struct Compositor::VideoTexture {
  std::weak_ptr<const ui::PlanarPicture> picture;
  GLuint planes[3] = {0, 0, 0};
  uint64_t used = 0;
  ~VideoTexture() {
    if (planes[0]) glDeleteTextures(3, planes);
  }
};

// Owns one GL texture name. The weak image reference serves both to notice that the image has gone
// and to detect another image at the same address.
struct Compositor::Texture {
  std::weak_ptr<const ui::Image> image;
  GLuint name = 0;
  uint64_t used = 0;
  ~Texture() {
    if (name) glDeleteTextures(1, &name);
  }
};

// Returns null when the plain colour program fails to build, so a caller must be ready to do
// without a compositor.
std::unique_ptr<Compositor> Compositor::create() {
  std::unique_ptr<Compositor> c(new Compositor);
  if (!c->build()) return nullptr;
  return c;
}

// The context has to be current here: clearing the maps runs the texture destructors, which call
// GL just as the deletions below do.
Compositor::~Compositor() {
  textures_.clear();
  videoTextures_.clear();
  for (auto& kind : programs_)
    for (Program& p : kind)
      if (p.name) glDeleteProgram(p.name);
  if (buffer_) glDeleteBuffers(1, &buffer_);
}

// drawTree feeds positions through attribute 0 and texture coordinates through attribute 1 for
// every program, so pos and uv must be linked to those locations in that order.
GLuint link(const std::string& fragment) {
  return linkProgram(kVertex, fragment.c_str(), {"pos", "uv"}, "compositor");
}

// Uniforms that a body doesn't declare get location -1, which GL ignores when set, so one struct
// fits all kinds. A zero program name reports failure before any GL call.
bool Compositor::Program::locate(GLuint p) {
  name = p;
  if (!p) return false;
  uTarget = glGetUniformLocation(p, "target");
  uColor = glGetUniformLocation(p, "color");
  uClipCount = glGetUniformLocation(p, "clipCount");
  uClips = glGetUniformLocation(p, "clips");
  uMatrix = glGetUniformLocation(p, "matrix");
  uOffset = glGetUniformLocation(p, "offset");
  glUseProgram(p);
  // Sampler units are program state, so setting them once at link time is enough. A single picture
  // and the Y plane share unit 0, the unit that drawTree leaves active.
  for (const char* sampler : {"picture", "planeY"}) glUniform1i(glGetUniformLocation(p, sampler), 0);
  glUniform1i(glGetUniformLocation(p, "planeCb"), 1);
  glUniform1i(glGetUniformLocation(p, "planeCr"), 2);
  // This doesn't upset prepare's record of the bound program: one that has just been built can't
  // be current_ yet, so prepare binds it next.
  glUseProgram(0);
  return true;
}

bool Compositor::build() {
  // The plain colour program tells whether this GL builds ours at all; the
  // others are built when first drawn (each costs a compile and link, and a
  // frame of the stage alone needs one or two of them).
  if (!program(kColour, false)) return false;
  // One buffer serves every draw; each quad or text run replaces its contents.
  glGenBuffers(1, &buffer_);
  return true;
}

// Builds the program for this kind, with or without the clip test, on first request. A failure is
// remembered, so a shader that the driver rejects is compiled once and later requests get null
// straight away.
Compositor::Program* Compositor::program(Kind kind, bool tested) {
  Program& p = programs_[kind][tested];
  if (!p.name && !p.failed) {
    // kBodies is indexed by kind, so its order has to follow the enum.
    std::string source = std::string(kFragmentHead) + (tested ? kClipTest : kNoClipTest) + kBodies[kind];
    p.failed = !p.locate(link(source));
  }
  return p.failed ? nullptr : &p;
}

// The view is kept as a bare pointer and only compared by address, never read through. The texture
// stays the caller's to delete. With texture 0 the view is drawn like any other, with its
// displayed image if it has one.
void Compositor::setStage(const ui::View* view, GLuint texture) {
  stageView_ = view;
  stageTexture_ = texture;
}

void Compositor::draw(const ui::View& root, const Framebuffer& target, Color clear, bool topRowFirst) {
  drawTree(root, target, &clear, topRowFirst);
}

// Leaves the target's pixels in place and composes on top. Since nothing is known about their
// alpha, opaque_ starts out false and only a covering quad can raise it.
void Compositor::drawOver(const ui::View& root, const Framebuffer& target, bool topRowFirst) {
  drawTree(root, target, nullptr, topRowFirst);
}

void Compositor::drawTree(const ui::View& root, const Framebuffer& target, const Color* clearColor, bool topRowFirst) {
  // Must move on before anything is drawn: prepare compares it to decide on uploading the target
  // size, and layoutFor takes a stamp of 0 as a layout not made yet.
  ++generation_;
  quads_ = 0;
  targetW_ = target.width();
  targetH_ = target.height();
  topRowFirst_ = topRowFirst;
  // Once every pixel is opaque it stays so, since this blending over alpha 1 gives a + (1 - a) =
  // 1. An opaque clear therefore settles it for the whole frame.
  opaque_ = clearColor && clearColor->a >= 1;
  target.bind();
  // Whatever the extension left bound must not catch our buffer.
  static auto bindVertexArray =
      reinterpret_cast<PFNGLBINDVERTEXARRAYOESPROC>(eglGetProcAddress("glBindVertexArrayOES"));
  if (bindVertexArray) bindVertexArray(0);
  glDisable(GL_DEPTH_TEST);
  // Scissor and colour mask both limit glClear, so they are reset before the clear below.
  // scissoring_ and blending_ mirror the GL state and have to be set along with it.
  glDisable(GL_SCISSOR_TEST);
  scissoring_ = false;
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (clearColor) {
    const Color& clear = *clearColor;
    glClearColor(float(clear.r), float(clear.g), float(clear.b), float(clear.a));
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glEnable(GL_BLEND);
  blending_ = true;
  // The source is premultiplied, so it is added as it is; GL_SRC_ALPHA would multiply by alpha a
  // second time and darken soft edges.
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  // For an 800 x 600 target with y up in GL this is (2/800, -2/600, 1): pixel (0, 0) goes to (-1,
  // 1) and (800, 600) to (1, -1). With the top row first, y is not turned over and (0, 0) goes to
  // (-1, -1).
  target_[0] = GLfloat(2.0 / targetW_);
  target_[1] = GLfloat(topRowFirst ? 2.0 / targetH_ : -2.0 / targetH_);
  target_[2] = topRowFirst ? -1.f : 1.f;
  current_ = nullptr;
  glActiveTexture(GL_TEXTURE0);
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  // Each vertex is x, y, u, v. The pointers refer to the buffer bound at this moment, so the bind
  // above must come first; later glBufferData calls on the same buffer leave them valid.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), reinterpret_cast<const void*>(2 * sizeof(GLfloat)));

  // The root's bounds are stretched to the target on each axis separately, so 400 x 300 bounds on
  // 800 x 600 pixels scale by 2. An empty side scales by 1 to avoid dividing by zero. The root's
  // own position, transform, opacity and hidden flag are not applied.
  Rect b = root.layer().presentationBounds();
  double sx = b.size.width > 0 ? targetW_ / b.size.width : 1, sy = b.size.height > 0 ? targetH_ / b.size.height : 1;
  AffineTransform toTarget = AffineTransform::translation(-b.origin.x, -b.origin.y).concat(AffineTransform::scale(sx, sy));
  Clips clips;
  drawView(root, toTarget, 1.0, clips, true);

  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Counts down so that unit 0 is the active one afterwards.
  for (int i = 2; i >= 0; --i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glUseProgram(0);
  current_ = nullptr;

  // Textures of images no longer shown go (a movie's pictures, removed views).
  for (auto it = textures_.begin(); it != textures_.end();) {
    // An entry last drawn in frame 10 survives through frame 18 and goes at the end of frame 19. A
    // view that returns later costs a new upload but shows the same. Erasing waits until the walk
    // is over because drawing holds pointers into these maps.
    if (it->second->image.expired() || generation_ - it->second->used > 8) it = textures_.erase(it);
    else ++it;
  }
  for (auto it = videoTextures_.begin(); it != videoTextures_.end();) {
    if (it->second->picture.expired() || generation_ - it->second->used > 8) it = videoTextures_.erase(it);
    else ++it;
  }
  for (auto it = layouts_.begin(); it != layouts_.end();) {
    if (generation_ - it->second.used > 8) it = layouts_.erase(it);
    else ++it;
  }
}

// The clips are shared by the whole walk and changed in place; a view that clips puts them back
// before returning. Opacity multiplies down the tree, so overlapping children of a
// half-transparent view show through one another.
void Compositor::drawView(const ui::View& view, const AffineTransform& parent, double opacity, Clips& clips,
                          bool isRoot) {
  const ui::Layer& layer = view.layer();
  AffineTransform m = parent;
  Rect bounds = layer.presentationBounds();
  if (!isRoot) {
    if (layer.isHidden()) return;
    opacity *= layer.presentationOpacity();
    // Written as a negation so that NaN also ends the walk here. A hidden or fully transparent
    // view takes its whole subtree with it.
    if (!(opacity > 0)) return;
    m = localToSuper(layer.presentationPosition(), bounds, layer.presentationTransform()).concat(parent);
  }
  if (auto bg = layer.presentationBackgroundColor()) {
    if (bg->a > 0) drawQuad(m, bounds, premultiplied(*bg, opacity), 0, kColour, clips);
  }
  // Opacity goes into all four channels because the texels are premultiplied; scaling alpha alone
  // would leave the colour too bright.
  Color tint{opacity, opacity, opacity, opacity};
  if (&view == stageView_ && stageTexture_) {
    drawQuad(m, bounds, tint, stageTexture_, kStage, clips);
  } else if (auto image = view.displayedImage()) {
    if (GLuint tex = textureFor(image)) drawQuad(m, bounds, tint, tex, kImage, clips);
  }
  // The view's own content is drawn before its clip is pushed, so only its ancestors' clips cut
  // it.
  drawText(view, m, bounds, opacity, clips);

  // The clips as they were, for the views after this one.
  Clips outer;
  const bool clipping = layer.masksToBounds();
  if (clipping) {
    // Empty bounds that clip leave no room for any child, so the subtree is skipped.
    if (!(bounds.size.width > 0 && bounds.size.height > 0)) return;
    // A full copy is needed, not a pop: pushClip may shrink the scissor box or drop the outermost
    // tested clip, and neither can be undone from the result.
    outer = clips;
    // Unit square of the bounds -> target pixels (y down).
    AffineTransform unit = AffineTransform::scale(bounds.size.width, bounds.size.height)
                               .concat(AffineTransform::translation(bounds.origin.x, bounds.origin.y))
                               .concat(m);
    // False means that nothing inside can be visible: the rectangle is flattened to a line, or the
    // scissor boxes don't meet.
    if (!pushClip(unit, clips)) {
      clips = std::move(outer);
      return;
    }
  }
  // Copy: drawing never changes the tree, but keep the list alive while walking it.
  std::vector<std::shared_ptr<ui::View>> subviews = view.subviews();
  for (const auto& sub : subviews) drawView(*sub, m, opacity, clips, false);
  // Sublayers come after the subviews and so lie on top of them.
  for (const auto& sub : layer.sublayers()) drawLayer(*sub, m, opacity, clips);
  if (clipping) clips = std::move(outer);
}

namespace {
// The unit square of `r` under m is exactly the target's rectangle (axis-aligned, one to one).
bool fillsTarget(const AffineTransform& m, const Rect& r, int width, int height) {
  // Rotation, skew and mirroring are ruled out first, so that comparing two opposite corners is
  // enough to place the whole rectangle.
  if (m.b != 0 || m.c != 0 || !(m.a > 0) || !(m.d > 0)) return false;
  const ui::Point lo = m.apply({r.origin.x, r.origin.y});
  const ui::Point hi = m.apply({r.origin.x + r.size.width, r.origin.y + r.size.height});
  constexpr double e = 1e-6;
  return std::fabs(lo.x) < e && std::fabs(lo.y) < e && std::fabs(hi.x - width) < e && std::fabs(hi.y - height) < e;
}
}  // namespace

// True when drawing this tree would show the stage alone, once, at full opacity and filling the
// target. The tests in onlyStageIn mirror what drawView draws, so something new drawn there needs
// a test here too.
bool Compositor::stageAlone(const ui::View& root, int width, int height) const {
  if (!stageView_ || !stageTexture_ || width <= 0 || height <= 0) return false;
  const Rect b = root.layer().presentationBounds();
  if (!(b.size.width > 0 && b.size.height > 0)) return false;
  const AffineTransform toTarget = AffineTransform::translation(-b.origin.x, -b.origin.y)
                                       .concat(AffineTransform::scale(width / b.size.width, height / b.size.height));
  int stages = 0;
  return onlyStageIn(root, toTarget, 1.0, true, width, height, stages) && stages == 1;
}

// Returns false at the first thing other than the stage that would draw. A hidden or transparent
// subtree counts as empty and gives true, which is why the caller also checks that the stage was
// met exactly once.
bool Compositor::onlyStageIn(const ui::View& view, const AffineTransform& parent, double opacity, bool isRoot,
                             int width, int height, int& stages) const {
  const ui::Layer& layer = view.layer();
  AffineTransform m = parent;
  const Rect bounds = layer.presentationBounds();
  if (!isRoot) {
    if (layer.isHidden()) return true;
    opacity *= layer.presentationOpacity();
    if (!(opacity > 0)) return true;
    m = localToSuper(layer.presentationPosition(), bounds, layer.presentationTransform()).concat(parent);
  }
  if (auto bg = layer.presentationBackgroundColor())
    if (bg->a > 0) return false;
  if (&view == stageView_) {
    if (opacity < 1 || !fillsTarget(m, bounds, width, height)) return false;
    ++stages;
  } else if (view.displayedImage()) {
    return false;
  }
  if (std::optional<ui::DrawnText> text = view.drawnText())
    if (!text->text.empty()) return false;
  // Any sublayer rules it out, without looking at whether that layer would draw.
  if (!layer.sublayers().empty()) return false;
  // A clip equal to the target cuts nothing. The root needs no test, as its bounds are mapped onto
  // the target by construction.
  if (layer.masksToBounds() && !isRoot && !fillsTarget(m, bounds, width, height)) return false;
  for (const auto& sub : view.subviews())
    if (!onlyStageIn(*sub, m, opacity, false, width, height, stages)) return false;
  return true;
}

// Narrows the clips by the rectangle that toTarget makes of the unit square. Upright rectangles
// and quarter turns shrink one scissor box; other angles add a matrix for the shader. Unless the
// top row comes first, y is turned over to match gl_FragCoord: in a 600 high target, y 0 becomes
// 600.
bool Compositor::pushClip(const AffineTransform& toTarget, Clips& clips) {
  // Target pixels -> GL window pixels (y up, unless the picture is drawn top row first).
  const AffineTransform unit =
      topRowFirst_ ? toTarget : toTarget.concat(AffineTransform{1, 0, 0, -1, 0, double(targetH_)});
  const double det = unit.a * unit.d - unit.b * unit.c;
  // The negated comparison also catches a NaN determinant. Past this point the inverse exists,
  // which the rotated case relies on.
  if (!(std::fabs(det) > 1e-12) || !std::isfinite(det) || !std::isfinite(unit.tx) || !std::isfinite(unit.ty))
    return false;
  // Edges along the pixel grid (to a ten-thousandth of a pixel over the whole rect): a scissor rectangle.
  constexpr double kStraight = 1e-4;
  if ((std::fabs(unit.b) < kStraight && std::fabs(unit.c) < kStraight) ||
      (std::fabs(unit.a) < kStraight && std::fabs(unit.d) < kStraight)) {
    // The minimum and maximum over all four corners give the box whichever way the rectangle is
    // mirrored or quarter-turned.
    const double xs[4] = {unit.tx, unit.tx + unit.a, unit.tx + unit.c, unit.tx + unit.a + unit.c};
    const double ys[4] = {unit.ty, unit.ty + unit.b, unit.ty + unit.d, unit.ty + unit.b + unit.d};
    // The pixels whose centres lie inside (edges included, as the per-fragment test has them).
    auto first = [](double lo, int size) { return int(std::clamp(std::ceil(lo - 0.5), 0.0, double(size))); };
    // One past the last pixel. A clip from 10.3 to 20.6 starts at ceil(9.8) = 10 and ends at
    // floor(20.1) + 1 = 21, so pixels 10 to 20 stay. Clamping comes before the cast to int, so
    // that huge coordinates can't overflow it.
    auto end = [](double hi, int size) { return int(std::clamp(std::floor(hi - 0.5) + 1, 0.0, double(size))); };
    const int x0 = first(*std::min_element(xs, xs + 4), targetW_), x1 = end(*std::max_element(xs, xs + 4), targetW_);
    const int y0 = first(*std::min_element(ys, ys + 4), targetH_), y1 = end(*std::max_element(ys, ys + 4), targetH_);
    if (!clips.scissored) {
      clips.scissored = true;
      clips.x0 = x0, clips.y0 = y0, clips.x1 = x1, clips.y1 = y1;
    } else {
      // Intersecting upright boxes gives another upright box, so any depth of such clips needs
      // just one scissor.
      clips.x0 = std::max(clips.x0, x0), clips.y0 = std::max(clips.y0, y0);
      clips.x1 = std::min(clips.x1, x1), clips.y1 = std::min(clips.y1, y1);
    }
    return !clips.nothing();
  }
  const AffineTransform inv = unit.inverted();
  if (clips.tested.size() >= size_t(kMaxClips)) {
    static bool told = false;
    if (!told) vz::log("compositor: more than %d nested rotated clipping views; the outermost ones are not applied", kMaxClips);
    told = true;
    clips.tested.erase(clips.tested.begin());
  }
  // The columns are (a, b, 0), (c, d, 0) and (tx, ty, 1), so a pixel becomes (a x + c y + tx, b x
  // + d y + ty) and lies inside when both are within 0..1.
  clips.tested.push_back(Clip{{GLfloat(inv.a), GLfloat(inv.b), 0, GLfloat(inv.c), GLfloat(inv.d), 0, GLfloat(inv.tx),
                               GLfloat(inv.ty), 1}});
  return true;
}

// Works like drawView for a bare layer, but pushes no clip: the layer and its sublayers are cut by
// the clips handed in.
void Compositor::drawLayer(const ui::Layer& layer, const AffineTransform& parent, double opacity, Clips& clips) {
  if (layer.isHidden()) return;
  opacity *= layer.presentationOpacity();
  if (!(opacity > 0)) return;
  Rect bounds = layer.presentationBounds();
  AffineTransform m = localToSuper(layer.presentationPosition(), bounds, layer.presentationTransform()).concat(parent);
  if (auto bg = layer.presentationBackgroundColor()) {
    if (bg->a > 0) drawQuad(m, bounds, premultiplied(*bg, opacity), 0, kColour, clips);
  }
  // ResizeAspect shrinks or grows the picture to the tighter side and centres it. A 1600 x 800
  // picture in 400 x 300 bounds gets k = min(0.25, 0.375) = 0.25, so 400 x 200 placed 50 below the
  // top. Other gravities, and empty sizes, use the bounds as they are.
  auto fitted = [&](int pw, int ph) {
    if (layer.contentsGravity() != ui::ContentsGravity::ResizeAspect || pw <= 0 || ph <= 0 ||
        !(bounds.size.width > 0 && bounds.size.height > 0))
      return bounds;
    double k = std::fmin(bounds.size.width / pw, bounds.size.height / ph);
    double w = pw * k, h = ph * k;
    return Rect(bounds.midX() - w / 2, bounds.midY() - h / 2, w, h);
  };
  const Color tint{opacity, opacity, opacity, opacity};
  // Video takes precedence: a layer with a video picture doesn't show its contents image, even if
  // the picture's textures are refused.
  if (auto picture = layer.videoContents()) {
    if (const VideoTexture* tex = videoTexturesFor(picture))
      drawVideoQuad(m, fitted(picture->width, picture->height), tint, *tex, *picture, clips);
  } else if (auto image = layer.contents()) {
    if (GLuint tex = textureFor(image))
      drawQuad(m, fitted(image->pixelWidth(), image->pixelHeight()), tint, tex, kImage, clips);
  }
  for (const auto& sub : layer.sublayers()) drawLayer(*sub, m, opacity, clips);
}

// Leaves the returned program in use, so the caller can set its own uniforms right after. Null
// means that the quad must be skipped, either because the clips leave nothing or because the
// program didn't build. The callers have to reach these GL states through here, or the cached
// values would no longer match.
const Compositor::Program* Compositor::prepare(Kind kind, const Clips& clips, bool opaque) {
  if (clips.nothing()) return nullptr;
  const bool tested = !clips.tested.empty();
  Program* p = program(kind, tested);
  if (!p) return nullptr;
  if (current_ != p) {
    glUseProgram(p->name);
    current_ = p;
  }
  // A program keeps its uniforms while others are in use, so the target size goes up once per
  // program and frame, however often the programs alternate.
  if (p->targetOf != generation_) {
    glUniform3fv(p->uTarget, 1, target_);
    p->targetOf = generation_;
  }
  if (tested) {
    // Sent for every quad, since the clips may have changed since this program last drew.
    glUniform1i(p->uClipCount, GLint(clips.tested.size()));
    glUniformMatrix3fv(p->uClips, GLsizei(clips.tested.size()), GL_FALSE, clips.tested.front().m);
  }
  // A scissor over the whole target is none.
  const bool scissor =
      clips.scissored && (clips.x0 > 0 || clips.y0 > 0 || clips.x1 < targetW_ || clips.y1 < targetH_);
  if (scissor != scissoring_) {
    scissor ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
    scissoring_ = scissor;
  }
  if (scissor) {
    const GLint box[4] = {clips.x0, clips.y0, clips.x1 - clips.x0, clips.y1 - clips.y0};
    if (!std::equal(box, box + 4, scissor_)) {
      glScissor(box[0], box[1], box[2], box[3]);
      std::copy(box, box + 4, scissor_);
    }
  }
  // An opaque source replaces what lies under it: blending would give the same.
  if (opaque == blending_) {
    // blending_ should be the opposite of opaque, so finding them equal means that GL has to be
    // switched.
    opaque ? glDisable(GL_BLEND) : glEnable(GL_BLEND);
    blending_ = !opaque;
  }
  return p;
}

// An opaque quad that covers the whole target unclipped leaves every pixel opaque.
void Compositor::coverCheck(const GLfloat v[16], const Clips& clips) {
  // Rotated clips may cut away any part, so a quad under them is never counted as covering.
  // Missing a covering quad only leaves opaque_ false.
  if (opaque_ || !clips.tested.empty()) return;
  if (clips.scissored && (clips.x0 > 0 || clips.y0 > 0 || clips.x1 < targetW_ || clips.y1 < targetH_)) return;
  // Corners: (x0, y0), (x1, y0), (x0, y1), (x1, y1) of the rect, in target pixels.
  constexpr float e = 1e-3f;
  // Each corner takes four floats, so the positions start at 0, 4, 8 and 12. These tests ask for
  // level top and bottom edges and upright sides; the min and max below then allow for mirroring.
  if (std::fabs(v[1] - v[5]) > e || std::fabs(v[9] - v[13]) > e || std::fabs(v[0] - v[8]) > e ||
      std::fabs(v[4] - v[12]) > e)
    return;
  const float xl = std::fmin(v[0], v[4]), xr = std::fmax(v[0], v[4]);
  const float yt = std::fmin(v[1], v[9]), yb = std::fmax(v[1], v[9]);
  if (xl <= e && yt <= e && xr >= float(targetW_) - e && yb >= float(targetH_) - e) opaque_ = true;
}

void Compositor::drawQuad(const AffineTransform& m, const Rect& r, const Color& color, GLuint texture, Kind kind,
                          const Clips& clips) {
  if (!(r.size.width != 0 && r.size.height != 0)) return;
  // Opaque: the stage at full opacity (its alpha is not used), an opaque colour.
  const bool opaque = color.a >= 1 && (kind == kStage ? color.r >= 1 && color.g >= 1 && color.b >= 1 : kind == kColour);
  // An image is never passed as opaque, because its texels may carry alpha even at full tint.
  const Program* p = prepare(kind, clips, opaque);
  if (!p) return;
  GLfloat v[16];
  quadCorners(m, r, kind == kStage, v);
  glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
  glUniform4f(p->uColor, GLfloat(color.r), GLfloat(color.g), GLfloat(color.b), GLfloat(color.a));
  // A plain colour comes with texture 0 and its body samples nothing, so whatever is bound may
  // stay.
  if (texture) glBindTexture(GL_TEXTURE_2D, texture);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  if (opaque) coverCheck(v, clips);
  ++quads_;
}

// Writes the corners in triangle strip order: top left, top right, bottom left, bottom right.
// flipV gives the top edge v = 1 and the bottom edge v = 0, for a texture whose first row is the
// bottom of the picture.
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
                               const ui::PlanarPicture& picture, const Clips& clips) {
  if (!(r.size.width != 0 && r.size.height != 0)) return;
  const bool opaque = color.a >= 1;  // the picture has no alpha
  const Program* p = prepare(kVideo, clips, opaque);
  if (!p) return;
  GLfloat v[16];
  quadCorners(m, r, false, v);
  glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
  glUniform4f(p->uColor, GLfloat(color.r), GLfloat(color.g), GLfloat(color.b), GLfloat(color.a));
  // Columns: what Y', Cb and Cr each add to R, G and B.
  const GLfloat kY = picture.fullRange ? 1.0f : 255.0f / 219.0f;
  // Limited range spans 219 steps for Y' and 224 for chroma, and these factors stretch it to the
  // full scale. White at 235 gives (235 - 16) / 255 * 255 / 219 = 1.
  const GLfloat kC = picture.fullRange ? 1.0f : 255.0f / 224.0f;
  const GLfloat kr = picture.bt709 ? 0.2126f : 0.299f, kb = picture.bt709 ? 0.0722f : 0.114f, kg = 1 - kr - kb;
  // Cr and Cb are R - Y' and B - Y' scaled down by 2(1 - kr) and 2(1 - kb), so this scales them
  // back. For full-range BT.709, rCr is 1.5748 and bCb is 1.8556.
  const GLfloat rCr = 2 * (1 - kr) * kC, bCb = 2 * (1 - kb) * kC;
  // Green follows from Y' = kr R + kg G + kb B: what chroma adds to red and blue, green must give
  // back by weight. For full-range BT.709 that is about -0.1873 for Cb and -0.4681 for Cr.
  const GLfloat gCb = -bCb * kb / kg, gCr = -rCr * kr / kg;
  const GLfloat matrix[9] = {kY, kY, kY, 0, gCb, bCb, rCr, gCr, 0};
  glUniformMatrix3fv(p->uMatrix, 1, GL_FALSE, matrix);
  glUniform3f(p->uOffset, picture.fullRange ? 0.0f : 16.0f / 255, 128.0f / 255, 128.0f / 255);
  for (int i = 2; i >= 0; --i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, tex.planes[i]);
  }
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  if (opaque) coverCheck(v, clips);
  ++quads_;
}

// A picture is uploaded once and then served from the cache for as long as the same object is
// shown, so each new video frame has to be a new object.
const Compositor::VideoTexture* Compositor::videoTexturesFor(const std::shared_ptr<const ui::PlanarPicture>& picture) {
  if (!picture || picture->width <= 0 || picture->height <= 0) return nullptr;
  const int cw = picture->chromaWidth(), ch = picture->chromaHeight();
  // The planes must be tightly packed and of exactly these sizes. glTexImage2D gets no length, so
  // a shorter plane would be read past its end.
  if (picture->y.size() != size_t(picture->width) * picture->height || picture->cb.size() != size_t(cw) * ch ||
      picture->cr.size() != size_t(cw) * ch)
    return nullptr;
  auto& slot = videoTextures_[picture.get()];
  // The map is keyed by address, and a new picture may be allocated where an old one was freed.
  if (slot && slot->picture.lock() != picture) slot.reset();
  if (!slot) {
    slot = std::make_unique<VideoTexture>();
    slot->picture = picture;
    glGenTextures(3, slot->planes);
    GLint align = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    // Rows of one-byte samples have no padding. With the default alignment of 4, a row 5 wide
    // would be read as 8 bytes and slant the picture. The previous value is put back below.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const std::vector<uint8_t>* planes[3] = {&picture->y, &picture->cb, &picture->cr};
    for (int i = 0; i < 3; ++i) {
      glBindTexture(GL_TEXTURE_2D, slot->planes[i]);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      // The chroma planes may be smaller than the luma plane; sharing 0..1 coordinates and linear
      // filtering stretches them to fit.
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
    // The + 3 in the bound ignores an incomplete pixel at the end.
    for (size_t i = 0; i + 3 < src.size(); i += 4) {
      unsigned a = src[i + 3];
      // Adding 127 before dividing rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100,
      // and alpha 255 leaves the value unchanged.
      px[i] = uint8_t((src[i] * a + 127) / 255);
      px[i + 1] = uint8_t((src[i + 1] * a + 127) / 255);
      px[i + 2] = uint8_t((src[i + 2] * a + 127) / 255);
      px[i + 3] = uint8_t(a);
    }
    glGenTextures(1, &slot->name);
    glBindTexture(GL_TEXTURE_2D, slot->name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // OpenGL ES 2 samples textures of other than power-of-two size only with clamped edges and no
    // mipmaps, so both the wrap and the filter settings are needed.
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

namespace vz::gl {

// The reference stays good while the text is being drawn, since layouts are erased only at the end
// of drawTree.
const TextLayout& Compositor::layoutFor(const ui::DrawnText& text, float width, int lines, float scale) {
  char params[96];
  std::snprintf(params, sizeof params, "|%g|%d|%d|%g|%d|%g", text.fontSize, int(text.bold), int(text.align), width,
                lines, scale);
  // Everything that shapes the layout is in the key, while the text colour is left out, so
  // recolouring reuses it. %g keeps six digits, so widths 200.0001 and 200.0002 share one entry.
  CachedLayout& slot = layouts_[text.text + params];
  // A stamp of 0 marks a slot just created by the lookup. A failed layout is tried again at each
  // draw.
  if (slot.used == 0 || !slot.layout.ok) {
    TextStyle style;
    style.pointSize = float(text.fontSize);
    style.weight = text.bold ? FontWeight::Bold : FontWeight::Regular;
    style.align = text.align == ui::DrawnText::Align::Left     ? TextAlign::Left
                  : text.align == ui::DrawnText::Align::Center ? TextAlign::Center
                                                               : TextAlign::Right;
    style.maxWidth = width;
    style.maxLines = lines;
    slot.layout = layoutText(text.text, style, scale);
  }
  slot.used = generation_;
  return slot.layout;
}

void Compositor::drawText(const ui::View& view, const AffineTransform& m, const Rect& bounds, double opacity,
                          const Clips& clips) {
  std::optional<ui::DrawnText> text = view.drawnText();
  if (!text || text->text.empty() || !(text->fontSize > 0) || text->color.a <= 0) return;
  if (!(bounds.size.width > 0 && bounds.size.height > 0)) return;
  FontEngine* engine = fontEngine();
  if (!engine) return;
  // The square root of the area scale gives one figure for uneven scaling too: 2 by 8 gives 4.
  // Rotation doesn't change it, so turned text is rastered at its full size.
  const float scale = float(std::sqrt(std::fabs(m.a * m.d - m.b * m.c)));
  if (!(scale > 0) || !std::isfinite(scale)) return;
  // As many lines as the bounds hold, at most the ones asked for.
  const float pixelSize = std::max(1.f, std::round(float(text->fontSize) * scale * 4) / 4);
  // The pixel size above is rounded to quarters, so that slightly different scales share glyphs:
  // 17.29 becomes 17.25. Dividing by scale brings the line height back to the view's units.
  const float lineHeight = engine->metrics(pixelSize, text->bold ? FontWeight::Bold : FontWeight::Regular).lineHeight / scale;
  // The quarter line of slack admits a last line that nearly fits: 50 high with lines of 18 gives
  // 2.78 + 0.25, so 3 lines. At least one line is kept however low the bounds are.
  int lines = lineHeight > 0 ? std::max(1, int(std::floor(bounds.size.height / lineHeight + 0.25))) : 1;
  if (text->numberOfLines > 0) lines = std::min(lines, text->numberOfLines);
  const TextLayout& layout = layoutFor(*text, float(bounds.size.width), lines, scale);
  if (!layout.ok || layout.lines.empty()) return;
  if (!atlas_) atlas_ = std::make_unique<GlyphAtlas>();
  // Centres the block vertically; text taller than the bounds sticks out equally above and below.
  const float top = float(bounds.origin.y + (bounds.size.height - layout.height) / 2);
  const float left = float(bounds.origin.x);
  const FontWeight weight = text->bold ? FontWeight::Bold : FontWeight::Regular;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Starts each pass afresh, so quads with stale atlas coordinates from the first pass are not
    // drawn.
    textVertices_.clear();
    bool emptied = false;
    // Unrotated text sits on whole pixels, as the glyphs were rastered for them (no blur from filtering).
    const bool straight = std::fabs(m.b) < 1e-6 && std::fabs(m.c) < 1e-6;
    for (const LaidLine& line : layout.lines) {
      const ui::Point origin = m.apply({left + line.x, top + line.baseline});
      // One shift for the whole line puts its origin on a whole pixel and keeps the glyph spacing:
      // an origin at 10.3 moves everything in the line by -0.3.
      const double dx = straight ? std::round(origin.x) - origin.x : 0, dy = straight ? std::round(origin.y) - origin.y : 0;
      for (const ShapedGlyph& g : line.run.glyphs) {
        const GlyphAtlas::Entry* e = atlas_->find(*engine, g.glyph, layout.pixelSize, weight, &emptied);
        // Glyphs without pixels, such as spaces, need no quad.
        if (!e || e->width <= 0 || e->height <= 0) continue;
        // Glyph offsets are in raster pixels and are divided by scale to join the view's units. At
        // scale 2, a line starting at 10 with g.x 6 and left 1 puts the edge at 13.5. top counts
        // upward from the baseline, hence the minus.
        const double x0 = left + line.x + (g.x + e->left) / scale, y0 = top + line.baseline + (g.y - e->top) / scale;
        const double x1 = x0 + e->width / scale, y1 = y0 + e->height / scale;
        auto at = [&](double x, double y) {
          ui::Point p = m.apply({x, y});
          return ui::Point{p.x + dx, p.y + dy};
        };
        const ui::Point p00 = at(x0, y0), p10 = at(x1, y0), p01 = at(x0, y1), p11 = at(x1, y1);
        // Two separate triangles per glyph let the whole text go out in one draw call, which a
        // strip of unconnected quads would not.
        const GLfloat quad[24] = {GLfloat(p00.x), GLfloat(p00.y), e->u0, e->v0, GLfloat(p10.x), GLfloat(p10.y), e->u1, e->v0,
                                  GLfloat(p01.x), GLfloat(p01.y), e->u0, e->v1, GLfloat(p10.x), GLfloat(p10.y), e->u1, e->v0,
                                  GLfloat(p11.x), GLfloat(p11.y), e->u1, e->v1, GLfloat(p01.x), GLfloat(p01.y), e->u0, e->v1};
        textVertices_.insert(textVertices_.end(), quad, quad + 24);
      }
    }
    if (!emptied) break;  // else the glyphs placed before the atlas was emptied are stale: once more
  }
  if (textVertices_.empty()) return;
  // Glyph edges are partly covered, so text is always blended.
  const Program* p = prepare(kText, clips, false);
  if (!p) return;
  const Color c = premultiplied(text->color, opacity);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(textVertices_.size() * sizeof(GLfloat)), textVertices_.data(), GL_STREAM_DRAW);
  glUniform4f(p->uColor, GLfloat(c.r), GLfloat(c.g), GLfloat(c.b), GLfloat(c.a));
  glBindTexture(GL_TEXTURE_2D, atlas_->texture());
  glDrawArrays(GL_TRIANGLES, 0, GLsizei(textVertices_.size() / 4));
  // Counts one for the whole text, not one per glyph.
  ++quads_;
}

}  // namespace vz::gl
