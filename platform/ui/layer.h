// The layer behind every view (CALayer): the model values that the view's
// geometry and alpha read and write, and keyed animations that the host clock
// (vz::dispatch::clock()) drives. Main thread only.
//
// Animations (CABasicAnimation) interpolate a key path from fromValue to
// toValue over duration seconds of the clock, starting at beginTime. The
// layer's model value never changes because of an animation; the presented
// value (what the screen would show now) is asked for with presentation*().
//
// Key paths with their component counts:
//   "opacity" 1, "position" 2 (x, y), "bounds" 4 (x, y, w, h),
//   "transform" 6 (a, b, c, d, tx, ty), "backgroundColor" 4 (r, g, b, a),
//   and the scalar sub-paths "position.x", "position.y", "transform.scale"
//   (uniform), "transform.scale.x", "transform.scale.y", "transform.rotation"
//   / "transform.rotation.z" (radians), "transform.translation.x",
//   "transform.translation.y". A sub-path animation replaces that part of the
//   presented transform (taken apart as scale, rotation, translation; no shear).
// Other key paths are kept and reported (animationForKey) but change no
// presented value.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api.h"
#include "platform/ui/geometry.h"

namespace vz::ui {

class Image;
struct PlanarPicture;

enum class FillMode { Removed, Forwards, Backwards, Both };
// How contents fill the bounds: stretched (the default), or as large as fits
// keeping their aspect, centred.
enum class ContentsGravity { Resize, ResizeAspect };
enum class Timing { Linear, EaseIn, EaseOut, EaseInEaseOut };

// A value of a key path: n components (see above). Made from a double for scalar paths.
struct VZ_API AnimationValue {
  std::array<double, 6> c{};
  int n = 1;
  AnimationValue() = default;
  AnimationValue(double v) : n(1) { c[0] = v; }
  static AnimationValue of(Point p);
  static AnimationValue of(const Rect& r);
  static AnimationValue of(const AffineTransform& t);
  static AnimationValue of(const Color& col);
  double scalar() const { return c[0]; }
  Point point() const { return {c[0], c[1]}; }
  Rect rect() const { return {c[0], c[1], c[2], c[3]}; }
  AffineTransform transform() const { return {c[0], c[1], c[2], c[3], c[4], c[5]}; }
  Color color() const { return {c[0], c[1], c[2], c[3]}; }
  bool operator==(const AnimationValue&) const = default;
};

struct VZ_API BasicAnimation {
  std::string keyPath;
  // Absent fromValue: the model value; absent toValue: the model value (or
  // fromValue + byValue when byValue is set).
  std::optional<AnimationValue> fromValue, toValue, byValue;
  double duration = 0;   // seconds; 0 or less means 0.25, as Core Animation does
  double beginTime = 0;  // clock time; 0 means the time it is added
  float repeatCount = 0;  // cycles; 0 means 1; fractions allowed; HUGE_VALF or FLT_MAX is endless
  bool autoreverses = false;
  // Each repeat cycle goes on from where the last ended (adds cycle × (to − from)).
  bool cumulative = false;
  // The animated value is added to the model value.
  bool additive = false;
  FillMode fillMode = FillMode::Removed;
  bool removedOnCompletion = true;
  Timing timing = Timing::Linear;
  // Called once on the main queue: finished = true when the animation ran to
  // its end, false when it was removed or replaced first (or its layer went
  // away). Endless animations call it only when removed.
  std::function<void(bool finished)> didStop;

  // Seconds from beginTime to the end of the last cycle (infinity when endless).
  double activeDuration() const;
};

class VZ_API Layer : public std::enable_shared_from_this<Layer> {
 public:
  Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  virtual ~Layer();

  // Model values. Opacity is kept within 0..1 (NaN counts as 0).
  double opacity() const { return opacity_; }
  void setOpacity(double value);
  Point position() const { return position_; }
  void setPosition(Point p) { position_ = p; }
  Rect bounds() const { return bounds_; }
  void setBounds(const Rect& r) { bounds_ = r; }
  AffineTransform affineTransform() const { return transform_; }
  void setAffineTransform(const AffineTransform& t) { transform_ = t; }
  std::optional<Color> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> c) { backgroundColor_ = c; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool h) { hidden_ = h; }
  // Clips sublayers (and a view's subviews) to the bounds; off at creation.
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool on) { masksToBounds_ = on; }
  // The bounding box of the transformed bounds in the superlayer's
  // coordinates; setting it sets the position and the bounds' size.
  Rect frame() const;
  void setFrame(const Rect& frame);

  // What the layer shows over its bounds (stretched to fill them), drawn
  // over its background colour; null shows nothing. Subclasses that produce
  // pictures over time (a movie) answer their current one. Main thread.
  virtual std::shared_ptr<const Image> contents() const { return nullptr; }
  // A video picture shown in place of contents() (a movie's layer); null for none.
  virtual std::shared_ptr<const PlanarPicture> videoContents() const { return nullptr; }
  ContentsGravity contentsGravity() const { return gravity_; }
  void setContentsGravity(ContentsGravity g) { gravity_ = g; }

  // Layers added to this one (besides the layers of a view's subviews), back
  // to front, in this layer's bounds coordinates. A layer has at most one
  // superlayer; adding it elsewhere moves it.
  void addSublayer(const std::shared_ptr<Layer>& layer);
  void removeFromSuperlayer();
  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }

  // Adds animation under key, replacing one with the same key (whose didStop
  // gets false). An empty key gets a fresh unique one. Returns the key used.
  std::string addAnimation(BasicAnimation animation, std::string key);
  void removeAnimation(const std::string& key);
  void removeAllAnimations();
  // The animation under key; nullopt when absent or finished and removed on completion.
  std::optional<BasicAnimation> animationForKey(const std::string& key) const;
  std::vector<std::string> animationKeys() const;  // in the order added

  // The model value of a key path; a one-component zero for an unknown path.
  AnimationValue modelValue(std::string_view keyPath) const;
  // Presented values at the clock's present time.
  AnimationValue presentationValue(std::string_view keyPath) const;
  double presentationOpacity() const;
  Point presentationPosition() const;
  Rect presentationBounds() const;
  AffineTransform presentationTransform() const;
  std::optional<Color> presentationBackgroundColor() const;

 private:
  struct Track;
  AnimationValue composed(std::string_view keyPath) const;
  void finishTrack(std::uint64_t id);
  void stopTrack(Track& track, bool finished);

  double opacity_ = 1;
  Point position_;
  Rect bounds_;
  AffineTransform transform_;
  std::optional<Color> backgroundColor_;
  bool hidden_ = false;
  bool masksToBounds_ = false;
  ContentsGravity gravity_ = ContentsGravity::Resize;
  std::vector<std::shared_ptr<Layer>> sublayers_;
  std::weak_ptr<Layer> superlayer_;
  std::vector<std::shared_ptr<Track>> tracks_;
  std::uint64_t nextId_ = 1;
};

}  // namespace vz::ui
