/*
 * Steps a shared clock by hand and checks what layers and views present against the model values
 * they hold. Each test starts an animation, moves time with advanceAndPump, then reads the
 * presented value, which follows the clock while the model value stays put. Stop and completion
 * callbacks append to vectors, so a comparison shows the order of the calls, their number and
 * whether each animation finished. Since the clock carries over between tests, the fixture moves
 * it on before and after each one.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"

namespace vz::test {
namespace {

using namespace vz::ui;

using dispatch::advanceAndPump;

// Animations run on the shared host clock; each test works relative to "now".
class AnimationTest : public ::testing::Test {
 protected:
  void SetUp() override { advanceAndPump(1); }
  // The longest timed animation here ends 6 s after it starts (1 s delay, 5 s run), so 1000 s
  // leaves none of that kind active on the clock the next test inherits. The endless spin is
  // removed by its own test.
  void TearDown() override { advanceAndPump(1000); }
  std::shared_ptr<Layer> layer = std::make_shared<Layer>();
};

TEST_F(AnimationTest, OpacityFadeInterpolatesOnTheClockAndIsRemovedOnCompletion) {
  // The screenshot flash: opacity 0, animated 1 -> 0 over 0.4 s, fill forwards, removed on completion.
  layer->setOpacity(0);
  std::vector<bool> stops;
  BasicAnimation fade;
  fade.keyPath = "opacity";
  fade.fromValue = 1.0;
  fade.toValue = 0.0;
  fade.duration = 0.4;
  fade.fillMode = FillMode::Forwards;
  fade.didStop = [&](bool finished) { stops.push_back(finished); };
  layer->addAnimation(fade, "flash");

  // Read before the clock moves: the animation already overrides the model's 0 with its fromValue.
  EXPECT_DOUBLE_EQ(layer->presentationOpacity(), 1.0);
  // A quarter of the duration has passed (0.1 / 0.4), so the linear fade shows 1 - 0.25 = 0.75.
  advanceAndPump(0.1);
  EXPECT_NEAR(layer->presentationOpacity(), 0.75, 1e-9);
  EXPECT_EQ(layer->opacity(), 0) << "the model value never moves with an animation";
  advanceAndPump(0.1);
  EXPECT_NEAR(layer->presentationOpacity(), 0.5, 1e-9);
  EXPECT_TRUE(stops.empty());
  EXPECT_TRUE(layer->animationForKey("flash").has_value());

  // This brings the elapsed time to 0.4 s, the full duration. The animation is removed there, so
  // the 0 presented is the model's own value, and setting it before the fade is what prevents a
  // jump back.
  advanceAndPump(0.2);
  EXPECT_EQ(layer->presentationOpacity(), 0);
  EXPECT_FALSE(layer->animationForKey("flash").has_value());
  EXPECT_EQ(stops, std::vector<bool>{true});
}

TEST_F(AnimationTest, FillModeAndRemovalDecideWhatShowsOutsideTheActiveTime) {
  struct Case {
    const char* what;
    FillMode fill;
    bool removed;
    double before, after;  // presented value 0.5 s before the start and after the end
  };
  // Each number gives away its source: 0.2 is the model opacity, 0.6 the fromValue and 0.9 the
  // toValue. "both, kept" therefore shows 0.6 while waiting and 0.9 once over.
  const Case cases[] = {
      {"removed", FillMode::Removed, true, 0.2, 0.2},
      {"forwards but removed on completion", FillMode::Forwards, true, 0.2, 0.2},
      {"forwards, kept", FillMode::Forwards, false, 0.2, 0.9},
      {"backwards", FillMode::Backwards, false, 0.6, 0.2},
      {"both, kept", FillMode::Both, false, 0.6, 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new layer for each case, because the cases that keep their animation would still have it
    // under "k" in the next round.
    auto l = std::make_shared<Layer>();
    l->setOpacity(0.2);
    BasicAnimation a;
    a.keyPath = "opacity";
    a.fromValue = 0.6;
    a.toValue = 0.9;
    a.duration = 1;
    // Starting 0.5 s ahead gives a time before the start to look at. The first 1.0 s step then
    // lands 0.5 s into the run, at 0.6 + 0.5 * 0.3 = 0.75, and the second lands 0.5 s past the
    // end.
    a.beginTime = dispatch::clock().now() + 0.5;
    a.fillMode = c.fill;
    a.removedOnCompletion = c.removed;
    l->addAnimation(a, "k");
    EXPECT_NEAR(l->presentationOpacity(), c.before, 1e-9);
    advanceAndPump(1.0);  // half way
    EXPECT_NEAR(l->presentationOpacity(), 0.75, 1e-9);
    advanceAndPump(1.0);
    EXPECT_NEAR(l->presentationOpacity(), c.after, 1e-9);
    EXPECT_EQ(l->animationForKey("k").has_value(), !c.removed);
  }
}

TEST_F(AnimationTest, CumulativeEndlessSpinTurnsSteadilyAndStopsOnlyWhenRemoved) {
  // The loading indicator: "transform.rotation.z" to 2π·rotations·duration, cumulative, repeated FLT_MAX times.
  const double duration = 0.7, rotations = 1;
  std::vector<bool> stops;
  BasicAnimation spin;
  spin.keyPath = "transform.rotation.z";
  spin.toValue = static_cast<double>(static_cast<float>(2 * M_PI * rotations * duration));
  spin.duration = duration;
  // Each cycle adds to the turn of those before it. Without this, 2.5 cycles would show only half
  // of one cycle's angle.
  spin.cumulative = true;
  spin.repeatCount = FLT_MAX;
  spin.didStop = [&](bool finished) { stops.push_back(finished); };
  layer->addAnimation(spin, "rotationAnimation");
  // Read back from the animation because toValue was rounded to float; the expected angles then
  // carry the same rounding.
  const double perCycle = spin.toValue->scalar();

  advanceAndPump(duration * 2.5);
  EXPECT_NEAR(layer->presentationValue("transform.rotation.z").scalar(), 2.5 * perCycle, 1e-6);
  double angle = 2.5 * perCycle;
  AffineTransform shown = layer->presentationTransform();
  // In a rotation matrix a is the cosine and b the sine of the angle, so whole turns drop out of
  // this comparison; the scalar check above is what proves the accumulated angle.
  EXPECT_NEAR(shown.a, std::cos(angle), 1e-6);
  EXPECT_NEAR(shown.b, std::sin(angle), 1e-6);
  EXPECT_TRUE(layer->affineTransform().isIdentity());

  // An hour is over 5000 cycles of 0.7 s, yet the animation must still be there and must not have
  // reported a stop.
  advanceAndPump(3600);
  EXPECT_TRUE(layer->animationForKey("rotationAnimation").has_value());
  EXPECT_TRUE(stops.empty());
  layer->removeAnimation("rotationAnimation");
  // No time passes here. The queue is pumped so that the check does not depend on didStop running
  // inside removeAnimation.
  advanceAndPump(0);
  dispatch::mainQueue().pump();
  EXPECT_EQ(stops, std::vector<bool>{false});
}

TEST_F(AnimationTest, ScaleSubPathReplacesTheModelScaleWhileItRuns) {
  // The screenshot holder: transform set to scale f, "transform.scale" animated 1 -> f, ease in-out.
  layer->setAffineTransform(AffineTransform::scale(0.5, 0.5));
  BasicAnimation a;
  a.keyPath = "transform.scale";
  a.fromValue = 1.0;
  a.toValue = 0.5;
  a.duration = 1;
  a.timing = Timing::EaseInEaseOut;
  layer->addAnimation(a, "scale");
  // The animated scale stands in for the model's 0.5 and is not multiplied with it, which would
  // give 0.5 here.
  EXPECT_NEAR(layer->presentationTransform().a, 1.0, 1e-9);
  advanceAndPump(0.25);
  double early = layer->presentationTransform().a;
  // Linear timing would show 1 - 0.25 * 0.5 = 0.875 at this point; a slower start leaves the scale
  // larger.
  EXPECT_GT(early, 0.875) << "ease-in starts slower than linear";
  advanceAndPump(0.25);
  EXPECT_NEAR(layer->presentationTransform().a, 0.75, 1e-6) << "the curve is symmetric";
  EXPECT_NEAR(layer->presentationTransform().d, 0.75, 1e-6);
  advanceAndPump(1);
  EXPECT_EQ(layer->presentationTransform(), AffineTransform::scale(0.5, 0.5));
}

TEST_F(AnimationTest, ReplacingAnAnimationUnderTheSameKeyStopsTheOldOneUnfinished) {
  std::vector<int> stops;
  BasicAnimation a;
  a.keyPath = "opacity";
  a.fromValue = 0.0;
  a.duration = 1;
  // The two callbacks push different codes: 0 or 1 for the first animation, 10 or 11 for its
  // replacement, the last digit telling whether it finished.
  a.didStop = [&](bool finished) { stops.push_back(finished ? 1 : 0); };
  layer->addAnimation(a, "fade");
  a.didStop = [&](bool finished) { stops.push_back(finished ? 11 : 10); };
  layer->addAnimation(a, "fade");
  dispatch::mainQueue().pump();
  EXPECT_EQ(stops, std::vector<int>{0});
  advanceAndPump(1);
  EXPECT_EQ(stops, (std::vector<int>{0, 11}));
  EXPECT_EQ(layer->animationKeys().size(), 0u);
}

TEST_F(AnimationTest, RepeatCountWithAFractionEndsPartWayThroughACycle) {
  BasicAnimation a;
  a.keyPath = "position.x";
  a.fromValue = 0.0;
  a.toValue = 10.0;
  a.duration = 1;
  a.repeatCount = 2.5;
  a.fillMode = FillMode::Forwards;
  a.removedOnCompletion = false;
  layer->addAnimation(a, "");
  // One full cycle and a quarter of the next: without accumulation the position starts again from
  // 0 and reaches 2.5.
  advanceAndPump(1.25);
  EXPECT_NEAR(layer->presentationPosition().x, 2.5, 1e-9);
  // The run ended at 2.5 s, half way through the third cycle, so the value held is 5 and not the
  // toValue of 10.
  advanceAndPump(5);
  EXPECT_NEAR(layer->presentationPosition().x, 5.0, 1e-9);
}

TEST_F(AnimationTest, ViewAnimationsWithDelayShowTheOldValueThenInterpolate) {
  // The first screen: alpha 0 and scale 0.8·s, then after 1 s alpha -> 1 over 4 s and scale -> s over 5 s.
  const double s = 720.0 / 720 * 0.4;
  auto logo = View::create({-50, -50, 100, 100});
  logo->setAlpha(0);
  logo->setTransform(AffineTransform::scale(0.8 * s, 0.8 * s));
  std::vector<bool> done;
  View::animate(4, 1, AnimationOptionNone, [&] { logo->setAlpha(1); }, [&](bool f) { done.push_back(f); });
  View::animate(5, 1, AnimationOptionNone, [&] { logo->setTransform(AffineTransform::scale(s, s)); },
                [&](bool f) { done.push_back(f); });
  EXPECT_EQ(logo->alpha(), 1) << "the model takes the new value at once";

  // Still inside the 1 s delay: the old values show, 0 for alpha and 0.8 * 0.4 = 0.32 for the
  // scale, although the model already holds the new ones.
  advanceAndPump(0.5);
  EXPECT_EQ(logo->presentedAlpha(), 0);
  EXPECT_NEAR(logo->presentedTransform().a, 0.32, 1e-9);
  advanceAndPump(2.5);  // 2 s into the 4 s fade: ease in-out is half way
  EXPECT_NEAR(logo->presentedAlpha(), 0.5, 1e-6);
  // Now 5 s in: the fade (1 + 4) is over while the scale (1 + 5) has a second left, hence a single
  // completion.
  advanceAndPump(2);
  EXPECT_EQ(logo->presentedAlpha(), 1);
  EXPECT_EQ(done, std::vector<bool>{true});
  advanceAndPump(1);
  EXPECT_NEAR(logo->presentedTransform().a, 0.4, 1e-9);
  EXPECT_EQ(done, (std::vector<bool>{true, true}));
}

TEST_F(AnimationTest, ViewAnimationInterruptedByAnotherOnTheSamePropertyCompletesUnfinished) {
  auto v = View::create();
  std::vector<int> done;
  View::animate(1, [&] { v->setAlpha(0); }, [&](bool f) { done.push_back(f ? 1 : 0); });
  advanceAndPump(0.5);
  View::animate(1, [&] { v->setAlpha(0.5); }, [&](bool f) { done.push_back(f ? 11 : 10); });
  advanceAndPump(0);
  dispatch::mainQueue().pump();
  EXPECT_EQ(done, std::vector<int>{0});
  advanceAndPump(1);
  EXPECT_EQ(done, (std::vector<int>{0, 11}));

  // A view that goes away mid-animation still completes, unfinished.
  {
    // The block holds the only named reference to this view, so leaving it lets the view go while
    // its fade has just begun.
    auto brief = View::create();
    View::animate(1, [&] { brief->setAlpha(0); }, [&](bool f) { done.push_back(f ? 41 : 40); });
  }
  dispatch::mainQueue().pump();
  EXPECT_EQ(done, (std::vector<int>{0, 11, 40}));
  // Drops the 40 so that the last comparison starts again from {0, 11}.
  done.resize(2);

  // Nothing changed, or no duration: completion(true) at the next pump, value set at once.
  View::animate(1, [&] { v->setAlpha(0.5); }, [&](bool f) { done.push_back(f ? 21 : 20); });
  // The call before this one sets alpha to the 0.5 it already has; this one changes it with zero
  // duration. Neither waits for the clock, and the completions arrive in call order, 21 then 31.
  View::animate(0, [&] { v->setAlpha(0.1); }, [&](bool f) { done.push_back(f ? 31 : 30); });
  EXPECT_EQ(v->presentedAlpha(), 0.1);
  dispatch::mainQueue().pump();
  EXPECT_EQ(done, (std::vector<int>{0, 11, 21, 31}));
}

}  // namespace
}  // namespace vz::test
