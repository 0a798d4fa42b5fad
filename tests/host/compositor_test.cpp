// The host's frame and its compositor on the real GL (Mesa through EGL): the
// key window's views drawn over the stage, compared with a CPU reference that
// maps every pixel centre down the tree; frame observers; snapshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "host/gl/compositor.h"
#include "host/gl/framebuffer.h"
#include "host/gl/gl_context.h"
#include "host/host.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace vz::test {
namespace {

using namespace vz::host;

using ui::AffineTransform;
using ui::Color;
using ui::Rect;
using ui::View;

std::unique_ptr<Host> headless(int w, int h) {
  HostOptions o;
  o.windowWidth = w;
  o.windowHeight = h;
  o.gl = GlMode::Headless;
  o.defaultsFile = "memory";
  return Host::start(o);
}

// --- The CPU reference ------------------------------------------------------
// Premultiplied RGBA in 0..1, composed per pixel centre: each view's pixel is
// found by mapping the centre from the window down into the view's bounds.
struct Px {
  double r = 0, g = 0, b = 0, a = 0;
  void over(double sr, double sg, double sb, double sa) {
    r = sr + r * (1 - sa), g = sg + g * (1 - sa), b = sb + b * (1 - sa), a = sa + a * (1 - sa);
  }
};

ui::Point intoView(const View& v, ui::Point p) {  // superview bounds space -> v's bounds space
  const ui::Layer& l = v.layer();
  Rect b = l.presentationBounds();
  ui::Point c = l.presentationPosition();
  ui::Point rel = l.presentationTransform().inverted().apply({p.x - c.x, p.y - c.y});
  return {rel.x + b.origin.x + b.size.width / 2, rel.y + b.origin.y + b.size.height / 2};
}

bool inside(const Rect& b, ui::Point p) {
  return p.x >= b.origin.x && p.x < b.origin.x + b.size.width && p.y >= b.origin.y && p.y < b.origin.y + b.size.height;
}

void referenceView(const View& v, ui::Point p, double opacity, Px& out) {
  const ui::Layer& l = v.layer();
  if (l.isHidden()) return;
  opacity *= l.presentationOpacity();
  if (!(opacity > 0)) return;
  ui::Point q = intoView(v, p);
  Rect b = l.presentationBounds();
  bool in = inside(b, q);
  if (in) {
    if (auto bg = l.presentationBackgroundColor()) {
      double a = bg->a * opacity;
      out.over(bg->r * a, bg->g * a, bg->b * a, a);
    }
    if (auto img = v.displayedImage()) {  // bilinear on premultiplied texels, edges clamped
      const int iw = img->pixelWidth(), ih = img->pixelHeight();
      double tx = (q.x - b.origin.x) / b.size.width * iw - 0.5, ty = (q.y - b.origin.y) / b.size.height * ih - 0.5;
      int x0 = int(std::floor(tx)), y0 = int(std::floor(ty));
      double fx = tx - x0, fy = ty - y0;
      double c[4] = {0, 0, 0, 0};
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          int sx = std::clamp(x0 + i, 0, iw - 1), sy = std::clamp(y0 + j, 0, ih - 1);
          const uint8_t* s = img->rgba().data() + (size_t(sy) * iw + sx) * 4;
          double wgt = (i ? fx : 1 - fx) * (j ? fy : 1 - fy), a = s[3] / 255.0;
          for (int k = 0; k < 3; ++k) c[k] += wgt * s[k] / 255.0 * a;
          c[3] += wgt * a;
        }
      out.over(c[0] * opacity, c[1] * opacity, c[2] * opacity, c[3] * opacity);
    }
  }
  if (l.masksToBounds() && !in) return;
  for (const auto& sub : v.subviews()) referenceView(*sub, q, opacity, out);
}

std::vector<uint8_t> reference(const View& window, int w, int h) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Px px{0, 0, 0, 1};  // the screen's black
      for (const auto& sub : window.subviews()) referenceView(*sub, {x + 0.5, y + 0.5}, 1.0, px);
      uint8_t* d = rgba.data() + (size_t(y) * w + x) * 4;
      d[0] = uint8_t(std::lround(px.r * 255)), d[1] = uint8_t(std::lround(px.g * 255));
      d[2] = uint8_t(std::lround(px.b * 255)), d[3] = uint8_t(std::lround(px.a * 255));
    }
  return rgba;
}

// Pixels whose channels differ by more than `tol`.
size_t differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tol) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    for (int c = 0; c < 4; ++c)
      if (std::abs(int(a[i + c]) - int(b[i + c])) > tol) {
        ++n;
        break;
      }
  }
  return n;
}

std::shared_ptr<View> box(Rect frame, Color colour) {
  auto v = View::create(frame);
  v->setBackgroundColor(colour);
  return v;
}

// 4 x 2: red, green, blue, transparent white / opaque white, half-transparent black, yellow, cyan.
std::shared_ptr<const ui::Image> testImage() {
  std::vector<uint8_t> px = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0,
                             255, 255, 255, 255, 0, 0, 0, 128, 255, 255, 0, 255, 0, 255, 255, 255};
  return std::make_shared<ui::Image>(4, 2, std::move(px));
}

TEST(Compositor, TreeMatchesTheCpuReference) {
  auto host = headless(96, 64);
  if (!host || !host->gl() || !host->compositor()) GTEST_SKIP() << "no headless OpenGL ES 2 context";
  auto window = host->keyWindow();
  // Over the (black, opaque) stage: a half-transparent panel with a rotated
  // child, a clipping parent whose child reaches outside it, a rotated clip,
  // a hidden view, an image view at 1:1 and one scaled by 4, nested opacity.
  auto panel = box({4, 4, 40, 30}, {0.2, 0.4, 0.9, 1});
  panel->setAlpha(0.6);
  auto turned = box({10, 8, 16, 10}, {1, 0.5, 0, 0.8});
  turned->setTransform(AffineTransform::rotation(0.5));
  panel->addSubview(turned);
  window->addSubview(panel);

  auto clip = box({50, 4, 30, 20}, {0, 0.6, 0.3, 1});
  clip->setClipsToBounds(true);
  clip->addSubview(box({20, 10, 30, 30}, {1, 1, 0, 1}));  // mostly outside: cut at the clip's edge
  window->addSubview(clip);

  auto turnedClip = box({20, 36, 24, 24}, {0.5, 0.5, 0.5, 0.5});
  turnedClip->setClipsToBounds(true);
  turnedClip->setTransform(AffineTransform::rotation(M_PI / 6));
  turnedClip->addSubview(box({-8, -8, 20, 20}, {1, 0, 1, 1}));
  window->addSubview(turnedClip);

  auto hidden = box({0, 0, 96, 64}, {1, 1, 1, 1});
  hidden->setHidden(true);
  window->addSubview(hidden);

  auto image = std::make_shared<ui::ImageView>(testImage());
  image->setFrame({60, 30, 4, 2});
  window->addSubview(image);
  auto big = std::make_shared<ui::ImageView>(testImage());
  big->setFrame({60, 40, 16, 8});
  auto faded = box({56, 36, 30, 20}, {0, 0, 0, 0});
  faded->setAlpha(0.5);
  faded->addSubview(big);
  big->setCenter({12, 8});  // inside faded's bounds
  window->addSubview(faded);

  ASSERT_TRUE(host->frame(0));
  gl::Picture got = host->screenPicture();
  ASSERT_EQ(got.width, 96);
  ASSERT_EQ(got.height, 64);
  std::vector<uint8_t> want = reference(*window, 96, 64);
  // Colour within 2 levels everywhere but at most a few pixels on the edges of
  // the rotated quads, where GL's tie rule may differ from the reference's.
  EXPECT_LE(differing(got.rgba, want, 2), 8u);
  EXPECT_EQ(differing(got.rgba, want, 24), 0u) << "no gross difference anywhere";
  // A few spot checks that do not depend on the reference.
  auto at = [&](int x, int y) { return got.rgba.data() + (size_t(y) * 96 + x) * 4; };
  EXPECT_NEAR(at(6, 6)[2], std::lround(0.9 * 0.6 * 255), 2) << "the panel at 0.6 over black";
  EXPECT_EQ(at(79, 23)[0], 255) << "the clipped child inside its clip";
  EXPECT_EQ(at(85, 23)[0], 0) << "and cut off outside it";
  EXPECT_EQ(at(60, 30)[0], 255) << "the image's red pixel";
  EXPECT_EQ(at(63, 30)[0], 0) << "its transparent pixel shows black";
}

// Clips along the pixel grid are a scissor, the others a per-fragment test:
// an unrotated clip inside a rotated clipping parent must still be cut by
// both; a quarter-turned clip, nested clips and a snapshot drawn top row
// first must cut where the reference does.
TEST(Compositor, ScissorClipsInsideRotatedClipsMatchTheCpuReference) {
  auto host = headless(96, 64);
  if (!host || !host->gl() || !host->compositor()) GTEST_SKIP() << "no headless OpenGL ES 2 context";
  auto window = host->keyWindow();
  auto turned = box({8, 8, 36, 36}, {0.2, 0.2, 0.8, 1});
  turned->setClipsToBounds(true);
  turned->setTransform(AffineTransform::rotation(0.6));
  auto straight = box({-10, 6, 40, 16}, {0, 0, 0, 0});  // turned back: straight on screen, its corners outside the parent
  straight->setClipsToBounds(true);
  straight->setTransform(AffineTransform::rotation(-0.6));
  auto inner = box({4, 4, 18, 18}, {0, 0, 0, 0});  // an unrotated clip inside the unrotated one
  inner->setClipsToBounds(true);
  inner->addSubview(box({-30, -30, 90, 90}, {1, 1, 0, 1}));
  straight->addSubview(inner);
  straight->addSubview(box({-30, -30, 100, 100}, {0, 1, 0, 0.5}));
  turned->addSubview(straight);
  window->addSubview(turned);

  auto quarter = box({54, 6, 30, 14}, {0.5, 0, 0.5, 1});  // a quarter turn: a scissor again
  quarter->setClipsToBounds(true);
  quarter->setTransform(AffineTransform::rotation(M_PI / 2));
  quarter->addSubview(box({20, -5, 30, 30}, {0, 1, 1, 1}));
  window->addSubview(quarter);

  auto nested = box({50, 40, 40, 20}, {0.3, 0.3, 0.3, 1});
  nested->setClipsToBounds(true);
  auto off = box({30, 5, 30, 30}, {0, 0, 0, 0});  // reaches outside its clipping parent
  off->setClipsToBounds(true);
  off->addSubview(box({-40, -40, 100, 100}, {1, 0, 0, 1}));
  nested->addSubview(off);
  window->addSubview(nested);

  ASSERT_TRUE(host->frame(0));
  gl::Picture got = host->screenPicture();
  std::vector<uint8_t> want = reference(*window, 96, 64);
  EXPECT_LE(differing(got.rgba, want, 2), 24u) << "only on the edges of the rotated quads";
  EXPECT_EQ(differing(got.rgba, want, 24), 0u) << "no gross difference anywhere";
  auto at = [&](int x, int y) { return got.rgba.data() + (size_t(y) * 96 + x) * 4; };
  EXPECT_EQ(at(1, 1)[0], 0) << "nothing leaks outside the rotated parent";
  EXPECT_EQ(at(89, 58)[0], 255) << "the nested clip's child inside both clips";
  EXPECT_NEAR(at(70, 50)[0], 76, 1) << "cut at the inner clip's edge: the parent's grey";
  EXPECT_EQ(at(85, 61)[0], 0) << "cut at the outer clip's edge: the screen's black";

  // The same tree drawn offscreen top row first, as a capture is.
  gl::Picture snap = host->snapshot(*window);
  ASSERT_EQ(snap.width, 96);
  ASSERT_EQ(snap.height, 64);
  EXPECT_LE(differing(snap.rgba, want, 2), 24u);
  EXPECT_EQ(differing(snap.rgba, want, 24), 0u);
}

TEST(Compositor, PresentedValuesOfAnimationsAtTheHostClock) {
  auto host = headless(32, 32);
  if (!host || !host->gl() || !host->compositor()) GTEST_SKIP() << "no headless OpenGL ES 2 context";
  auto v = box({8, 8, 16, 16}, {1, 1, 1, 1});
  host->keyWindow()->addSubview(v);
  View::animate(1.0, 0, ui::AnimationOptionCurveLinear, [&] { v->setAlpha(0); });
  host->frame(0);
  EXPECT_EQ(host->screenPicture().rgba[(16 * 32 + 16) * 4], 255) << "at 0 s the animation starts from 1";
  host->frame(0.25);
  EXPECT_NEAR(host->screenPicture().rgba[(16 * 32 + 16) * 4], 191, 2) << "a quarter of the way";
  host->frame(0.75);
  EXPECT_EQ(host->screenPicture().rgba[(16 * 32 + 16) * 4], 0) << "faded out";
}

TEST(HostFrame, ObserversSeeTheComposedPictureAndSnapshotsLeaveOutTheRest) {
  auto host = headless(20, 10);
  if (!host || !host->gl() || !host->compositor()) GTEST_SKIP() << "no headless OpenGL ES 2 context";
  // Behind the opaque stage a view is hidden until the root view fades.
  auto behind = box({0, 0, 10, 10}, {0, 1, 0, 1});
  host->keyWindow()->addSubview(behind);
  host->keyWindow()->sendSubviewToBack(behind);
  const double t0 = dispatch::clock().now();
  std::vector<gl::Picture> seen;
  int id = host->addFrameObserver([&](const gl::Picture& p) { seen.push_back(p); });

  bool ran = false;
  EXPECT_TRUE(host->frame(0, [&] {
    ran = true;
    glClearColor(1, 0, 0, 1);  // the "extension" paints the stage red
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
  }));
  EXPECT_TRUE(ran);
  host->rootView()->setAlpha(0.25);
  EXPECT_FALSE(host->frame(0.04, [] { return false; })) << "the calls' answer comes back";
  host->removeFrameObserver(id);
  host->frame(0.04);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(host->frameCount(), 3u);
  EXPECT_EQ(seen[0].frame, 1u);
  EXPECT_EQ(seen[0].rgba[0], 255) << "the stage's red over the view behind it";
  EXPECT_EQ(seen[0].rgba[1], 0);
  // Frame 2 cleared the stage to black and the root is at 0.25 over green.
  EXPECT_EQ(seen[1].rgba[0], 0);
  EXPECT_NEAR(seen[1].rgba[1], 191, 2);
  EXPECT_NEAR(seen[1].time - t0, 0.04, 1e-9);

  // A snapshot of one view: its own bounds, transparent around what it draws.
  auto holder = View::create({3, 3, 8, 4});
  holder->addSubview(box({2, 0, 2, 2}, {0, 0, 1, 1}));
  holder->setAlpha(0.1);  // its own alpha is left out
  gl::Picture snap = host->snapshot(*holder, 2);
  ASSERT_EQ(snap.width, 16);
  ASSERT_EQ(snap.height, 8);
  EXPECT_EQ(snap.rgba[3], 0) << "transparent where nothing is drawn";
  const uint8_t* blue = snap.rgba.data() + (size_t(1) * 16 + 5) * 4;
  EXPECT_EQ(blue[2], 255);
  EXPECT_EQ(blue[3], 255);
  EXPECT_TRUE(host->snapshot(*View::create({0, 0, 0, 5})).rgba.empty());
}

// With nothing over the stage the frame shows the stage's framebuffer itself
// (no pass copies it); whatever lies over it, or changes how it maps onto the
// screen, is composed. Either way the screen picture is what the compositor
// draws from the same tree.
TEST(HostFrame, TheStageAloneIsShownAsItIsAndAnythingElseIsComposed) {
  struct Case {
    const char* what;
    std::function<void(Host&)> change;
    bool alone;
  };
  const std::vector<Case> cases = {
      {"nothing over the stage", [](Host&) {}, true},
      {"a hidden view", [](Host& h) { auto b = box({0, 0, 6, 6}, {0, 1, 0, 1}); b->setHidden(true); h.rootView()->addSubview(b); }, true},
      {"a view at opacity 0", [](Host& h) { auto b = box({0, 0, 6, 6}, {0, 1, 0, 1}); b->setAlpha(0); h.rootView()->addSubview(b); }, true},
      {"a view over part of it", [](Host& h) { h.rootView()->addSubview(box({2, 2, 6, 4}, {0, 1, 0, 1})); }, false},
      {"an empty view over it", [](Host& h) { h.rootView()->addSubview(View::create({0, 0, 24, 12})); }, true},
      {"the root at half opacity", [](Host& h) { h.rootView()->setAlpha(0.5); }, false},
      {"the stage moved", [](Host& h) { h.stageView()->setFrame({3, 0, 24, 12}); }, false},
      {"the stage rotated", [](Host& h) { h.stageView()->setTransform(AffineTransform::rotation(0.1)); }, false},
      {"a layer over the stage", [](Host& h) { h.stageView()->layer().addSublayer(std::make_shared<ui::Layer>()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fresh = headless(24, 12);
    if (!fresh || !fresh->gl() || !fresh->compositor()) GTEST_SKIP() << "no headless OpenGL ES 2 context";
    auto target = gl::Framebuffer::create(24, 12);
    ASSERT_TRUE(target);
    fresh->gl()->bindStage();
    c.change(*fresh);
    fresh->frame(0, [] {
      // Four quadrants, with an alpha the stage's picture does not show.
      glEnable(GL_SCISSOR_TEST);
      const float colours[4][4] = {{1, 0, 0, 0}, {0, 0, 1, 0.5f}, {1, 1, 0, 1}, {0.2f, 0.4f, 0.6f, 0}};
      for (int q = 0; q < 4; ++q) {
        glScissor((q % 2) * 12, (q / 2) * 6, 12, 6);
        glClearColor(colours[q][0], colours[q][1], colours[q][2], colours[q][3]);
        glClear(GL_COLOR_BUFFER_BIT);
      }
      glDisable(GL_SCISSOR_TEST);
      return true;
    });
    EXPECT_EQ(fresh->compositor()->stageAlone(*fresh->keyWindow(), 24, 12), c.alone);
    const gl::Picture shown = fresh->screenPicture();
    ASSERT_EQ(shown.rgba.size(), size_t(24 * 12 * 4));
    fresh->compositor()->setStage(fresh->stageView().get(), fresh->gl()->stageTexture());
    fresh->compositor()->draw(*fresh->keyWindow(), *target, Color::black());
    EXPECT_EQ(differing(shown.rgba, target->read(), 1), 0u);
    for (size_t i = 3; i < shown.rgba.size(); i += 4) ASSERT_EQ(shown.rgba[i], 255) << "opaque at pixel " << i / 4;
    fresh->gl()->bindStage();
  }
}

}  // namespace
}  // namespace vz::test
