/*
 * Keeps a tree of layers with their model values and computes what animations make of them at the
 * current time. addAnimation stores a Track and sets a timer for a finite end. Nothing is written
 * per frame: the presentation getters start from the model value and run the tracks over it on
 * demand, in the order they were added. Model values stay untouched by animations. A track is
 * ended by finishTrack, by removal or by the layer's destructor, and its stopped flag keeps
 * didStop to one call.
 */
#include "platform/ui/layer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/dispatch/dispatch.h"

namespace vz::ui {
namespace {

enum class Path { Opacity, Position, Bounds, Transform, BackgroundColor, PositionX, PositionY, Scale, ScaleX, ScaleY,
                  Rotation, TranslationX, TranslationY, Unknown };

Path parsePath(std::string_view k) {
  if (k == "opacity") return Path::Opacity;
  if (k == "position") return Path::Position;
  if (k == "bounds") return Path::Bounds;
  if (k == "transform") return Path::Transform;
  if (k == "backgroundColor") return Path::BackgroundColor;
  if (k == "position.x") return Path::PositionX;
  if (k == "position.y") return Path::PositionY;
  if (k == "transform.scale") return Path::Scale;
  if (k == "transform.scale.x") return Path::ScaleX;
  if (k == "transform.scale.y") return Path::ScaleY;
  if (k == "transform.rotation" || k == "transform.rotation.z") return Path::Rotation;
  if (k == "transform.translation.x") return Path::TranslationX;
  if (k == "transform.translation.y") return Path::TranslationY;
  return Path::Unknown;
}

// How many entries of AnimationValue::c a path uses, and so how many apply blends: 6 for a
// transform (a, b, c, d, tx, ty), 1 for a single number such as opacity.
int components(Path p) {
  switch (p) {
    case Path::Position: return 2;
    case Path::Bounds:
    case Path::BackgroundColor: return 4;
    case Path::Transform: return 6;
    default: return 1;
  }
}

bool isTransformPart(Path p) {
  return p == Path::Scale || p == Path::ScaleX || p == Path::ScaleY || p == Path::Rotation ||
         p == Path::TranslationX || p == Path::TranslationY;
}

// Zero, negative and NaN durations become 0.25 s, so apply never divides by zero.
double effectiveDuration(double d) { return d > 0 ? d : 0.25; }
bool endless(float repeatCount) { return std::isinf(repeatCount) || repeatCount >= FLT_MAX; }

// Cubic Bézier timing curve through (0,0), (x1,y1), (x2,y2), (1,1), evaluated at x.
double bezier(double x1, double y1, double x2, double y2, double x) {
  auto at = [](double a, double b, double t) { return 3 * a * t * (1 - t) * (1 - t) + 3 * b * t * t * (1 - t) + t * t * t; };
  double lo = 0, hi = 1, t = x;
  // Bisection for the t whose x coordinate is x: with x1 and x2 in 0..1, as in ease, the
  // coordinate never falls as t grows. Sixty halvings leave a bracket of 2^-60.
  for (int i = 0; i < 60; ++i) {
    t = (lo + hi) / 2;
    if (at(x1, x2, t) < x) lo = t; else hi = t;
  }
  return at(y1, y2, t);
}

double ease(Timing timing, double p) {
  if (p <= 0) return 0;
  if (p >= 1) return 1;
  switch (timing) {
    case Timing::Linear: return p;
    case Timing::EaseIn: return bezier(0.42, 0, 1, 1, p);
    case Timing::EaseOut: return bezier(0, 0, 0.58, 1, p);
    case Timing::EaseInEaseOut: return bezier(0.42, 0, 0.58, 1, p);
  }
  return p;
}

// Scale x, scale y, rotation, translation x, translation y of a shear-free transform.
struct Parts {
  double sx, sy, angle, tx, ty;
};
Parts partsOf(const AffineTransform& t) { return {t.scaleX(), t.scaleY(), t.rotationAngle(), t.tx, t.ty}; }
AffineTransform fromParts(const Parts& p) { return AffineTransform::compose(p.sx, p.sy, p.angle, p.tx, p.ty); }

double partValue(const Parts& p, Path path) {
  switch (path) {
    case Path::Scale:
    case Path::ScaleX: return p.sx;
    case Path::ScaleY: return p.sy;
    case Path::Rotation: return p.angle;
    case Path::TranslationX: return p.tx;
    case Path::TranslationY: return p.ty;
    default: return 0;
  }
}

void setPart(Parts& p, Path path, double v) {
  switch (path) {
    case Path::Scale: p.sx = p.sy = v; break;
    case Path::ScaleX: p.sx = v; break;
    case Path::ScaleY: p.sy = v; break;
    case Path::Rotation: p.angle = v; break;
    case Path::TranslationX: p.tx = v; break;
    case Path::TranslationY: p.ty = v; break;
    default: break;
  }
}

}  // namespace

AnimationValue AnimationValue::of(Point p) {
  AnimationValue v;
  v.n = 2;
  v.c = {p.x, p.y, 0, 0, 0, 0};
  return v;
}
AnimationValue AnimationValue::of(const Rect& r) {
  AnimationValue v;
  v.n = 4;
  v.c = {r.origin.x, r.origin.y, r.size.width, r.size.height, 0, 0};
  return v;
}
AnimationValue AnimationValue::of(const AffineTransform& t) {
  AnimationValue v;
  v.n = 6;
  v.c = {t.a, t.b, t.c, t.d, t.tx, t.ty};
  return v;
}
AnimationValue AnimationValue::of(const Color& col) {
  AnimationValue v;
  v.n = 4;
  v.c = {col.r, col.g, col.b, col.a, 0, 0};
  return v;
}

double BasicAnimation::activeDuration() const {
  if (endless(repeatCount)) return INFINITY;
  // A count of 0 still plays once. Duration 0.5 with count 3 and autoreverses gives 3 × 0.5 × 2 =
  // 3 s.
  double cycles = repeatCount > 0 ? repeatCount : 1;
  return cycles * effectiveDuration(duration) * (autoreverses ? 2 : 1);
}

// One added animation. begin is absolute time on dispatch::clock(), and stopped means that didStop
// has been called or queued, or that there was none to call.
struct Layer::Track {
  std::uint64_t id;
  std::string key;
  BasicAnimation anim;
  Path path;
  double begin;
  bool stopped = false;

  double end() const { return begin + anim.activeDuration(); }
  bool finishedAndGone(double now) const { return anim.removedOnCompletion && now >= end(); }

  // Applies the track to current (the value below it) at time now; false when it has no effect now.
  bool apply(AnimationValue& current, double now) const {
    double dur = effectiveDuration(anim.duration);
    double cycleLen = dur * (anim.autoreverses ? 2 : 1);
    double active = anim.activeDuration();
    double local = now - begin;
    // Before begin the track shows its first frame only with a backwards fill; otherwise the value
    // below passes through.
    if (local < 0) {
      if (anim.fillMode != FillMode::Backwards && anim.fillMode != FillMode::Both) return false;
      local = 0;
    } else if (local >= active) {
      // Tested before the fill mode, so a removable track stops showing at its end time even if
      // its finishing task has yet to run.
      if (anim.removedOnCompletion) return false;
      if (anim.fillMode != FillMode::Forwards && anim.fillMode != FillMode::Both) return false;
      local = active;
    }
    double cycle = std::floor(local / cycleLen);
    // With duration 1 and count 2, local 2 gives cycle 2 and within 0, which would show the start
    // again; stepping back gives cycle 1 and within 1, the end value.
    if (local == active && cycle > 0 && cycle * cycleLen == local) cycle -= 1;  // the end of the last cycle
    double within = local - cycle * cycleLen;
    double p = within / dur;
    // The way back: with duration 1, within 1.6 gives p = 1.6 and so 0.4.
    if (anim.autoreverses && p > 1) p = 2 - p;
    p = std::clamp(p, 0.0, 1.0);
    double e = ease(anim.timing, p);

    int n = components(path);
    // An end that is not given defaults to the value below. With to and by alone, from is to minus
    // by; with by and no to, to is from plus by.
    AnimationValue from = current, to = current;
    if (anim.fromValue) from = *anim.fromValue;
    if (anim.toValue) {
      to = *anim.toValue;
      if (!anim.fromValue && anim.byValue) {
        for (int i = 0; i < n; ++i) from.c[i] = to.c[i] - anim.byValue->c[i];
      }
    } else if (anim.byValue) {
      for (int i = 0; i < n; ++i) to.c[i] = from.c[i] + anim.byValue->c[i];
    }
    AnimationValue out = current;
    out.n = n;
    for (int i = 0; i < n; ++i) {
      double v = from.c[i] + (to.c[i] - from.c[i]) * e;
      // Builds each repeat on the one before: from 0 to 10, halfway through the third cycle at
      // linear timing, gives 5 + 2 × 10 = 25.
      if (anim.cumulative) v += cycle * (to.c[i] - from.c[i]);
      out.c[i] = anim.additive ? current.c[i] + v : v;
    }
    current = out;
    return true;
  }
};

Layer::~Layer() {
  // Weak pointers held by pending timers no longer lock here, so callbacks still owed are queued
  // now as unfinished.
  for (auto& t : tracks_) stopTrack(*t, false);
}

Rect Layer::frame() const { return transform_.boundsAround(position_, bounds_.size); }

void Layer::setFrame(const Rect& f) {
  bounds_.size = f.size;
  position_ = f.center();
}

void Layer::addSublayer(const std::shared_ptr<Layer>& given) {
  // The reference may be the very entry of a sublayers_ list that removeFromSuperlayer erases
  // below; this copy keeps the layer alive and the pointer valid.
  std::shared_ptr<Layer> layer = given;
  if (!layer || layer.get() == this) return;
  for (auto up = superlayer(); up; up = up->superlayer())
    if (up == layer) return;  // it would contain itself
  layer->removeFromSuperlayer();
  layer->superlayer_ = weak_from_this();
  sublayers_.push_back(std::move(layer));
}

void Layer::removeFromSuperlayer() {
  std::shared_ptr<Layer> sup = superlayer_.lock();
  superlayer_.reset();
  if (!sup) return;
  auto it = std::find_if(sup->sublayers_.begin(), sup->sublayers_.end(), [this](const auto& l) { return l.get() == this; });
  if (it != sup->sublayers_.end()) {
    std::shared_ptr<Layer> keep = *it;  // this layer may go with the entry
    sup->sublayers_.erase(it);
  }
}

// clamp would hand NaN back unchanged, so it is turned into 0 first.
void Layer::setOpacity(double value) { opacity_ = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0); }

std::string Layer::addAnimation(BasicAnimation animation, std::string key) {
  if (key.empty()) key = "animation-" + std::to_string(nextId_);
  // A key names one track at most; the older holder is stopped before the new one is added.
  removeAnimation(key);
  double now = dispatch::clock().now();
  auto track = std::make_shared<Track>();
  track->id = nextId_++;
  track->key = key;
  track->path = parsePath(animation.keyPath);
  track->begin = animation.beginTime > 0 ? animation.beginTime : now;
  // Moved last, since keyPath and beginTime are read from animation above.
  track->anim = std::move(animation);
  tracks_.push_back(track);
  double end = track->end();
  if (std::isfinite(end)) {
    std::weak_ptr<Layer> self = weak_from_this();
    std::uint64_t id = track->id;
    // A layer not owned by a shared_ptr has an expired self, so no timer is set for it.
    if (!self.expired()) {
      // The task carries the id, not the key, so it cannot finish a later animation added under
      // the same key.
      dispatch::after(end - now, [self, id] {
        if (auto layer = self.lock()) layer->finishTrack(id);
      });
    }
  }
  return key;
}

void Layer::finishTrack(std::uint64_t id) {
  auto it = std::find_if(tracks_.begin(), tracks_.end(), [id](const auto& t) { return t->id == id; });
  if (it == tracks_.end()) return;
  // Holds the track through the erase and through didStop, which may itself change tracks_.
  std::shared_ptr<Track> track = *it;
  if (track->anim.removedOnCompletion) tracks_.erase(it);
  if (!track->stopped) {
    // Set before the call so that a didStop which removes this animation does not get it reported
    // again.
    track->stopped = true;
    if (track->anim.didStop) track->anim.didStop(true);
  }
}

void Layer::stopTrack(Track& track, bool finished) {
  if (track.stopped) return;
  track.stopped = true;
  if (track.anim.didStop) {
    // Handed to dispatch instead of being called here, so that the callback does not run in the
    // middle of a removal or the destructor.
    dispatch::async([cb = std::move(track.anim.didStop), finished] { cb(finished); });
  }
}

void Layer::removeAnimation(const std::string& key) {
  auto it = std::find_if(tracks_.begin(), tracks_.end(), [&key](const auto& t) { return t->key == key; });
  if (it == tracks_.end()) return;
  std::shared_ptr<Track> track = *it;
  tracks_.erase(it);
  // One that already ran to its end (its finishing task not yet run) finished.
  stopTrack(*track, dispatch::clock().now() >= track->end());
}

void Layer::removeAllAnimations() {
  std::vector<std::shared_ptr<Track>> gone;
  gone.swap(tracks_);
  double now = dispatch::clock().now();
  for (auto& t : gone) stopTrack(*t, now >= t->end());
}

std::optional<BasicAnimation> Layer::animationForKey(const std::string& key) const {
  double now = dispatch::clock().now();
  for (const auto& t : tracks_) {
    if (t->key == key && !t->finishedAndGone(now)) return t->anim;
  }
  return std::nullopt;
}

std::vector<std::string> Layer::animationKeys() const {
  double now = dispatch::clock().now();
  std::vector<std::string> keys;
  for (const auto& t : tracks_) {
    if (!t->finishedAndGone(now)) keys.push_back(t->key);
  }
  return keys;
}

AnimationValue Layer::modelValue(std::string_view keyPath) const {
  Path p = parsePath(keyPath);
  switch (p) {
    case Path::Opacity: return opacity_;
    case Path::Position: return AnimationValue::of(position_);
    case Path::Bounds: return AnimationValue::of(bounds_);
    case Path::Transform: return AnimationValue::of(transform_);
    // No colour reads as transparent black, so that a fade has numbers to start from.
    case Path::BackgroundColor: return AnimationValue::of(backgroundColor_.value_or(Color::clear()));
    case Path::PositionX: return position_.x;
    case Path::PositionY: return position_.y;
    case Path::Unknown: return 0.0;
    default: return partValue(partsOf(transform_), p);
  }
}

// The value of one key path after its own tracks (not its sub-paths').
AnimationValue Layer::composed(std::string_view keyPath) const {
  AnimationValue v = modelValue(keyPath);
  double now = dispatch::clock().now();
  // In the order added: each track takes the result so far, so a later one that sets its own ends
  // overrides it unless additive.
  for (const auto& t : tracks_) {
    if (t->anim.keyPath == keyPath) t->apply(v, now);
  }
  return v;
}

AnimationValue Layer::presentationValue(std::string_view keyPath) const {
  Path p = parsePath(keyPath);
  switch (p) {
    case Path::Opacity: {
      AnimationValue v = composed("opacity");
      v.c[0] = std::clamp(v.c[0], 0.0, 1.0);
      return v;
    }
    case Path::Position: {
      AnimationValue v = composed("position");
      double now = dispatch::clock().now();
      for (const auto& t : tracks_) {
        // Single-axis tracks go over the result of whole-position ones: (10, 20) with a position.x
        // track now at 50 gives (50, 20).
        if (t->path != Path::PositionX && t->path != Path::PositionY) continue;
        AnimationValue part = t->path == Path::PositionX ? v.c[0] : v.c[1];
        if (t->apply(part, now)) v.c[t->path == Path::PositionX ? 0 : 1] = part.c[0];
      }
      return v;
    }
    case Path::PositionX: return presentationValue("position").c[0];
    case Path::PositionY: return presentationValue("position").c[1];
    case Path::Transform: {
      AnimationValue v = composed("transform");
      double now = dispatch::clock().now();
      bool changed = false;
      Parts parts = partsOf(v.transform());
      for (const auto& t : tracks_) {
        if (!isTransformPart(t->path)) continue;
        AnimationValue part = partValue(parts, t->path);
        if (t->apply(part, now)) {
          setPart(parts, t->path, part.c[0]);
          changed = true;
        }
      }
      // Without an active part track v is returned as it is, since a trip through Parts would drop
      // shear.
      return changed ? AnimationValue::of(fromParts(parts)) : v;
    }
    case Path::Unknown: return 0.0;
    case Path::Bounds:
    case Path::BackgroundColor: return composed(keyPath);
    default: {
      // A transform part: its own tracks win over the decomposed presented transform.
      double now = dispatch::clock().now();
      AnimationValue v = partValue(partsOf(composed("transform").transform()), p);
      for (const auto& t : tracks_) {
        if (t->path == p) t->apply(v, now);
      }
      return v;
    }
  }
}

double Layer::presentationOpacity() const { return presentationValue("opacity").scalar(); }
Point Layer::presentationPosition() const { return presentationValue("position").point(); }
Rect Layer::presentationBounds() const { return presentationValue("bounds").rect(); }
AffineTransform Layer::presentationTransform() const { return presentationValue("transform").transform(); }
std::optional<Color> Layer::presentationBackgroundColor() const {
  // Any background track counts, even one yet to begin; with no colour set, the value is then
  // transparent black until the track takes effect.
  bool animated = std::any_of(tracks_.begin(), tracks_.end(), [](const auto& t) { return t->path == Path::BackgroundColor; });
  if (!backgroundColor_ && !animated) return std::nullopt;
  return presentationValue("backgroundColor").color();
}

}  // namespace vz::ui
