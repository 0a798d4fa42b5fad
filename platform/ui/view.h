// The view tree (UIView, UIWindow, UIImageView, UIButton). Main thread only.
//
// Views are always owned through std::shared_ptr (make them with create() or
// std::make_shared); a view owns its subviews, a subview points weakly at its
// superview. Subviews are kept back to front: addSubview puts a view on top.
// Geometry is kept as the platform keeps it, in the view's layer: center (in
// the superview's coordinates), bounds, transform about the centre; frame is
// derived (the bounding box of the transformed bounds) and setting it sets the
// centre and the bounds' size.
//
// View animations: inside View::animate's animations function, changes of
// alpha, transform, center, frame, bounds and backgroundColor take effect in
// the model at once and are animated on the host clock from the old value;
// presented values are read through layer().presentation*() or presented*().
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"
#include "platform/ui/responder.h"

namespace vz::ui {

class ViewController;

// Text a view draws over its picture (a label's text, a button's title), laid
// out inside its bounds by the host: centred vertically, wrapped at spaces to
// at most numberOfLines lines (0: any), and cut with an ellipsis where it
// does not fit. UTF-8.
struct DrawnText {
  enum class Align { Left, Center, Right };
  std::string text;
  double fontSize = 17;  // points
  bool bold = false;
  Color color = Color::black();
  Align align = Align::Left;
  int numberOfLines = 1;
};

// UIViewAnimationOptions bit values.
enum AnimationOptions : std::uint32_t {
  AnimationOptionNone = 0,
  AnimationOptionAllowUserInteraction = 1u << 1,
  AnimationOptionBeginFromCurrentState = 1u << 2,
  AnimationOptionRepeat = 1u << 3,
  AnimationOptionAutoreverse = 1u << 4,
  AnimationOptionCurveEaseInOut = 0u << 16,
  AnimationOptionCurveEaseIn = 1u << 16,
  AnimationOptionCurveEaseOut = 2u << 16,
  AnimationOptionCurveLinear = 3u << 16,
};

class VZ_API View : public Responder {
 public:
  explicit View(const Rect& frame = {}, std::string className = "UIView");
  static std::shared_ptr<View> create(const Rect& frame = {}) { return std::make_shared<View>(frame); }

  // Geometry.
  Rect frame() const;
  void setFrame(const Rect& frame);
  Rect bounds() const { return layer_->bounds(); }
  void setBounds(const Rect& bounds);
  Point center() const { return layer_->position(); }
  void setCenter(Point center);
  AffineTransform transform() const { return layer_->affineTransform(); }
  void setTransform(const AffineTransform& transform);

  // Appearance. alpha is kept within 0..1 (NaN counts as 0).
  double alpha() const { return layer_->opacity(); }
  void setAlpha(double alpha);
  bool isHidden() const { return layer_->isHidden(); }
  void setHidden(bool hidden) { layer_->setHidden(hidden); }
  std::optional<Color> backgroundColor() const { return layer_->backgroundColor(); }
  void setBackgroundColor(std::optional<Color> color);
  // Clips the subviews to the bounds (the layer's masksToBounds); off at creation.
  bool clipsToBounds() const { return layer_->masksToBounds(); }
  void setClipsToBounds(bool on) { layer_->setMasksToBounds(on); }
  // The picture the view draws over its background, filling its bounds (an
  // image view's image, a button's image for the normal state); null for none.
  virtual std::shared_ptr<const Image> displayedImage() const { return nullptr; }
  // The text the view draws over its picture; none for a plain view.
  virtual std::optional<DrawnText> drawnText() const { return std::nullopt; }
  bool isUserInteractionEnabled() const { return userInteraction_; }
  void setUserInteractionEnabled(bool on) { userInteraction_ = on; }

  Layer& layer() { return *layer_; }
  const Layer& layer() const { return *layer_; }
  double presentedAlpha() const { return layer_->presentationOpacity(); }
  AffineTransform presentedTransform() const { return layer_->presentationTransform(); }
  Point presentedCenter() const { return layer_->presentationPosition(); }

  // Hierarchy.
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  // Adds view on top (moving it from any earlier superview, or to the top if it
  // is already a subview). Adding null, this view or one of its ancestors does nothing (logged).
  void addSubview(const std::shared_ptr<View>& view);
  // index clamped to 0..count; 0 is the back.
  void insertSubviewAt(const std::shared_ptr<View>& view, std::size_t index);
  // Reorder a subview; a view that is not a subview is ignored.
  void bringSubviewToFront(const std::shared_ptr<View>& view);
  void sendSubviewToBack(const std::shared_ptr<View>& view);
  void removeFromSuperview();
  bool isDescendantOf(const View& other) const;
  // The window this view is in (itself for a window), or null.
  std::shared_ptr<class Window> window() const;

  // Converts a point in this view's bounds to / from the coordinates of other
  // (null: of the top of this view's tree, the window). Uses model values.
  Point convertPointTo(Point p, const View* other) const;
  Point convertPointFrom(Point p, const View* other) const;

  // The deepest view that takes a touch at p (in this view's bounds), this one
  // included, or null. Hidden views, views with alpha below 0.01 and views
  // with user interaction off are skipped with their subviews; a view takes
  // touches only inside its bounds, so a subview lying outside its superview
  // takes none there. Front to back; model values.
  std::shared_ptr<View> hitTest(Point p);
  bool pointInside(Point p) const { return bounds().contains(p); }

  // The controller whose root view this is, if any.
  std::shared_ptr<ViewController> viewController() const { return controller_.lock(); }

  std::shared_ptr<Responder> nextResponder() const override;
  bool isView() const override { return true; }

  // UIView animateWithDuration:delay:options:animations:completion:. Main thread.
  // completion runs once on the main queue, finished = false when any of the
  // animations was removed or replaced before its end. With duration <= 0 or
  // no animated change, the changes are immediate and completion(true) runs at
  // the next pump.
  static void animate(double duration, double delay, std::uint32_t options, const std::function<void()>& animations,
                      std::function<void(bool finished)> completion = {});
  static void animate(double duration, const std::function<void()>& animations,
                      std::function<void(bool finished)> completion = {}) {
    animate(duration, 0, AnimationOptionNone, animations, std::move(completion));
  }

  std::shared_ptr<View> shared() { return std::static_pointer_cast<View>(shared_from_this()); }

 private:
  friend class ViewController;
  std::shared_ptr<View> removeSubviewEntry(const View* view);
  bool adopt(const std::shared_ptr<View>& view);
  Point toSuperview(Point p) const;
  Point fromSuperview(Point p) const;

  std::shared_ptr<Layer> layer_;
  std::weak_ptr<View> superview_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<ViewController> controller_;
  bool userInteraction_ = true;
};

// A window: a view at the top of a tree. Its next responder is the application.
class VZ_API Window : public View {
 public:
  explicit Window(const Rect& frame = {}) : View(frame, "UIWindow") {}
  static std::shared_ptr<Window> create(const Rect& frame = {}) { return std::make_shared<Window>(frame); }

  // Setting the root controller puts its view into the window, filling it.
  std::shared_ptr<ViewController> rootViewController() const { return root_; }
  void setRootViewController(std::shared_ptr<ViewController> controller);
  // Makes this the application's key window.
  void makeKeyAndVisible();

  std::shared_ptr<Responder> nextResponder() const override;

 private:
  std::shared_ptr<ViewController> root_;
};

// Shows an image; user interaction is off by default, as on the platform.
class VZ_API ImageView : public View {
 public:
  explicit ImageView(const Rect& frame = {});
  // Framed (0, 0, image size); a null image gives a zero frame.
  explicit ImageView(std::shared_ptr<const Image> image);
  static std::shared_ptr<ImageView> create(std::shared_ptr<const Image> image) {
    return std::make_shared<ImageView>(std::move(image));
  }

  std::shared_ptr<const Image> image() const { return image_; }
  // Does not change the frame.
  void setImage(std::shared_ptr<const Image> image) { image_ = std::move(image); }
  std::shared_ptr<const Image> displayedImage() const override { return image_; }

 private:
  std::shared_ptr<const Image> image_;
};

enum class ControlState { Normal, Highlighted, Disabled, Selected };

class VZ_API Button : public View {
 public:
  explicit Button(const Rect& frame = {}) : View(frame, "UIButton") {}
  static std::shared_ptr<Button> create(const Rect& frame = {}) { return std::make_shared<Button>(frame); }

  // The title for a state; states without one show the Normal title.
  std::string title(ControlState state = ControlState::Normal) const;
  void setTitle(std::string title, ControlState state = ControlState::Normal);

  // The image for a state; states without one show the Normal image.
  std::shared_ptr<const Image> image(ControlState state = ControlState::Normal) const;
  void setImage(std::shared_ptr<const Image> image, ControlState state = ControlState::Normal);
  std::shared_ptr<const Image> displayedImage() const override { return image(ControlState::Normal); }

  // How the Normal title is drawn (white, 15 points, one line, centred, at first).
  const DrawnText& titleStyle() const { return titleStyle_; }
  void setTitleStyle(double fontSize, bool bold, Color color) {
    titleStyle_.fontSize = fontSize, titleStyle_.bold = bold, titleStyle_.color = color;
  }
  std::optional<DrawnText> drawnText() const override;

  // Called by tap() (the host's input, or tests); buttons without one ignore taps.
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  void tap() const;

 private:
  std::string titles_[4];
  bool hasTitle_[4] = {false, false, false, false};
  std::shared_ptr<const Image> images_[4];
  std::function<void()> action_;
  DrawnText titleStyle_{{}, 15, false, Color::white(), DrawnText::Align::Center, 1};
};

// A label (UILabel): one text, drawn in its bounds; takes no touches.
class VZ_API Label : public View {
 public:
  explicit Label(const Rect& frame = {}, std::string text = {});
  static std::shared_ptr<Label> create(const Rect& frame, std::string text) {
    return std::make_shared<Label>(frame, std::move(text));
  }
  const DrawnText& style() const { return style_; }
  DrawnText& style() { return style_; }
  const std::string& text() const { return style_.text; }
  void setText(std::string text) { style_.text = std::move(text); }
  std::optional<DrawnText> drawnText() const override { return style_; }

 private:
  DrawnText style_;
};

}  // namespace vz::ui
