/*
 * Builds the view tree over layers: geometry and appearance setters write the layer's model value
 * at once, and subviews are held by strong pointers downward and weak ones upward. Inside
 * View::animate a thread-local transaction is current, and each animatable setter reads a start
 * value, writes the model, then adds a layer animation joined to that transaction's group, whose
 * completion waits for them all. Point conversion and hit testing share one pair of mappings
 * between a view's bounds and its superview's. Changes to the tree detach a view from its old list
 * before inserting it in the new one.
 */
#include "platform/ui/view.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/ui/application.h"
#include "platform/ui/view_controller.h"

namespace vz::ui {
namespace {

// The animations that View::animate's function is making, for the setters to join.
struct AnimationGroup {
  int outstanding = 0;
  bool allFinished = true;
  // Stays false while the animations function runs, so an animation stopping in the middle of it
  // cannot trigger completion before later changes have joined.
  bool sealed = false;
  std::function<void(bool)> completion;

  void stopped(bool finished) {
    // One interrupted animation makes the result false for the whole group, whatever the others
    // report.
    allFinished = allFinished && finished;
    if (--outstanding == 0 && sealed && completion) completion(allFinished);
  }
};

// Lives on the stack of View::animate; animations outlive it, so they share the group by pointer
// and copy the other settings.
struct Transaction {
  double duration;
  double delay;
  std::uint32_t options;
  std::shared_ptr<AnimationGroup> group;
};

thread_local Transaction* t_transaction = nullptr;

// The curve is a two-bit number in bits 16 and 17: EaseOut, 2u << 16, shifts down to 2. With no
// curve bits set the result is EaseInEaseOut, not the Linear default of BasicAnimation.
Timing timingOf(std::uint32_t options) {
  switch ((options >> 16) & 3u) {
    case 1: return Timing::EaseIn;
    case 2: return Timing::EaseOut;
    case 3: return Timing::Linear;
    default: return Timing::EaseInEaseOut;
  }
}

// The value a change inside View::animate starts from: the shown value with
// BeginFromCurrentState, else the model value.
AnimationValue startValue(const Layer& layer, const char* keyPath) {
  // Setters must call this before writing the layer, since afterwards the old model value is gone.
  Transaction* tx = t_transaction;
  if (tx && (tx->options & AnimationOptionBeginFromCurrentState)) return layer.presentationValue(keyPath);
  return layer.modelValue(keyPath);
}

// Inside View::animate: animates keyPath on layer from start to its new model value.
void animateChange(Layer& layer, const char* keyPath, const AnimationValue& start) {
  Transaction* tx = t_transaction;
  if (!tx || !(tx->duration > 0)) return;
  AnimationValue now = layer.modelValue(keyPath);
  // Nothing to animate, so the group does not wait for it. With BeginFromCurrentState start is the
  // shown value, so setting an unchanged model value during a running animation can still add a
  // new one.
  if (now == start) return;
  BasicAnimation a;
  a.keyPath = keyPath;
  a.fromValue = start;
  a.toValue = now;
  a.duration = tx->duration;
  a.beginTime = dispatch::clock().now() + (tx->delay > 0 ? tx->delay : 0);
  a.fillMode = FillMode::Both;  // the start value shows during the delay
  a.removedOnCompletion = true;
  a.timing = timingOf(tx->options);
  if (tx->options & AnimationOptionRepeat) a.repeatCount = HUGE_VALF;
  a.autoreverses = (tx->options & AnimationOptionAutoreverse) != 0;
  std::shared_ptr<AnimationGroup> group = tx->group;
  // Counted before the animation is added, so its stop callback always has a matching count to
  // take off.
  ++group->outstanding;
  a.didStop = [group](bool finished) { group->stopped(finished); };
  // The key path doubles as the key, so a later animated change of the same property replaces this
  // one, and this one's group gets finished = false.
  layer.addAnimation(std::move(a), keyPath);
}

}  // namespace

View::View(const Rect& frame, std::string className)
    : Responder(std::move(className)), layer_(std::make_shared<Layer>()) {
  // Written straight to the layer, not through the setters, so a view created inside View::animate
  // does not animate into place.
  layer_->setBounds({0, 0, frame.size.width, frame.size.height});
  layer_->setPosition(frame.center());
}

Rect View::frame() const { return transform().boundsAround(center(), bounds().size); }

// Keeps the bounds origin, so subviews do not shift. When size and centre both change inside
// View::animate, this adds two animations, and completion waits for both.
void View::setFrame(const Rect& f) {
  Rect b = bounds();
  b.size = f.size;
  setBounds(b);
  setCenter(f.center());
}

void View::setBounds(const Rect& b) {
  AnimationValue old = startValue(*layer_, "bounds");
  layer_->setBounds(b);
  animateChange(*layer_, "bounds", old);
}

void View::setCenter(Point c) {
  AnimationValue old = startValue(*layer_, "position");
  layer_->setPosition(c);
  animateChange(*layer_, "position", old);
}

void View::setTransform(const AffineTransform& t) {
  AnimationValue old = startValue(*layer_, "transform");
  layer_->setAffineTransform(t);
  animateChange(*layer_, "transform", old);
}

void View::setAlpha(double a) {
  AnimationValue old = startValue(*layer_, "opacity");
  layer_->setOpacity(a);
  animateChange(*layer_, "opacity", old);
}

void View::setBackgroundColor(std::optional<Color> color) {
  AnimationValue old = startValue(*layer_, "backgroundColor");
  bool had = layer_->backgroundColor().has_value();
  layer_->setBackgroundColor(color);
  // Only a change between two colours is animated; going from or to no colour is immediate.
  if (had && color) animateChange(*layer_, "backgroundColor", old);
}

// Returns the owning pointer so the view survives the erase. The view's superview link is left
// alone: reordering relies on that, and other callers reset or overwrite it themselves.
std::shared_ptr<View> View::removeSubviewEntry(const View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [view](const auto& v) { return v.get() == view; });
  if (it == subviews_.end()) return nullptr;
  std::shared_ptr<View> keep = *it;
  subviews_.erase(it);
  return keep;
}

// Detaches view from its old superview and points it at this one; false when refused.
// Callers pass their own copy: a reference into the old superview's list dies here.
bool View::adopt(const std::shared_ptr<View>& view) {
  if (!view || view.get() == this || isDescendantOf(*view)) {
    vz::log("view %s: refused to add %s as a subview (%s)", className().c_str(),
            view ? view->className().c_str() : "null", view ? "it would contain itself" : "no view");
    return false;
  }
  // Must come before the link is overwritten, as the link is what finds the old list. The caller
  // then inserts the view here.
  if (auto old = view->superview()) old->removeSubviewEntry(view.get());
  view->superview_ = std::static_pointer_cast<View>(weak_from_this().lock());
  return true;
}

void View::addSubview(const std::shared_ptr<View>& given) {
  std::shared_ptr<View> view = given;
  if (!adopt(view)) return;
  subviews_.push_back(std::move(view));
}

void View::insertSubviewAt(const std::shared_ptr<View>& given, std::size_t index) {
  std::shared_ptr<View> view = given;
  if (!adopt(view)) return;
  // Clamped after adopt, which may have shortened this very list: moving A to index 3 in [A, B, C]
  // leaves [B, C], clamps to 2 and gives [B, C, A].
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), std::move(view));
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
  if (!view) return;
  if (auto keep = removeSubviewEntry(view.get())) subviews_.push_back(std::move(keep));
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
  if (!view) return;
  if (auto keep = removeSubviewEntry(view.get())) subviews_.insert(subviews_.begin(), std::move(keep));
}

void View::removeFromSuperview() {
  std::shared_ptr<View> sup = superview_.lock();
  superview_.reset();
  // Released at the end of this block; this view may go with it, so nothing follows.
  if (sup) sup->removeSubviewEntry(this);
}

// Strict: a view is not its own descendant, which is why adopt tests for itself separately.
bool View::isDescendantOf(const View& other) const {
  for (std::shared_ptr<const View> v = superview(); v; v = v->superview()) {
    if (v.get() == &other) return true;
  }
  return false;
}

std::shared_ptr<Window> View::window() const {
  std::shared_ptr<const View> v = std::static_pointer_cast<const View>(weak_from_this().lock());
  while (v) {
    if (auto w = std::dynamic_pointer_cast<const Window>(v)) return std::const_pointer_cast<Window>(w);
    v = v->superview();
  }
  return nullptr;
}

// The transform acts about the centre of the bounds, so p is first made relative to it. With
// bounds (0, 0, 100, 50), centre (200, 100) and a scale of 2, the point (0, 0) becomes (-50, -25),
// then (-100, -50), and lands at (100, 50).
Point View::toSuperview(Point p) const {
  Rect b = bounds();
  Point rel{p.x - (b.origin.x + b.size.width / 2), p.y - (b.origin.y + b.size.height / 2)};
  Point t = transform().apply(rel);
  Point c = center();
  return {c.x + t.x, c.y + t.y};
}

Point View::fromSuperview(Point p) const {
  Rect b = bounds();
  Point c = center();
  Point rel = transform().inverted().apply({p.x - c.x, p.y - c.y});
  return {rel.x + b.origin.x + b.size.width / 2, rel.y + b.origin.y + b.size.height / 2};
}

Point View::convertPointTo(Point p, const View* other) const {
  // Up to the top of this tree (its bounds space stands for the window's).
  const View* v = this;
  // Keeps the current superview alive while v points at it raw.
  std::shared_ptr<View> hold;
  while (true) {
    std::shared_ptr<View> sup = v->superview();
    if (!sup) break;
    p = v->toSuperview(p);
    hold = sup;
    v = hold.get();
  }
  // The top view's own centre and transform are not applied, so from here other can walk down from
  // the same space.
  return other ? other->convertPointFrom(p, nullptr) : p;
}

Point View::convertPointFrom(Point p, const View* other) const {
  if (other) p = other->convertPointTo(p, nullptr);
  std::vector<const View*> chain;
  std::vector<std::shared_ptr<View>> hold;
  for (const View* v = this;;) {
    std::shared_ptr<View> sup = v->superview();
    if (!sup) break;
    chain.push_back(v);
    hold.push_back(sup);
    v = sup.get();
  }
  // The chain was gathered from this view upward, but the point starts at the top, so the steps
  // run in reverse.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->fromSuperview(p);
  return p;
}

std::shared_ptr<Responder> View::nextResponder() const {
  // The controller counts only while this is still its loaded root view; otherwise the chain goes
  // on to the superview.
  if (auto vc = controller_.lock(); vc && vc->viewIfLoaded().get() == this) return vc;
  return superview();
}

void View::animate(double duration, double delay, std::uint32_t options, const std::function<void()>& animations,
                   std::function<void(bool finished)> completion) {
  auto group = std::make_shared<AnimationGroup>();
  group->completion = std::move(completion);
  Transaction tx{duration, delay, options, group};
  // Saved so that calls can nest: changes in an inner call use its own settings and group, and the
  // outer ones apply again afterwards.
  Transaction* outer = t_transaction;
  t_transaction = &tx;
  if (animations) animations();
  t_transaction = outer;
  group->sealed = true;
  if (group->outstanding == 0 && group->completion) {
    // Queued rather than called here, so completion does not run before animate returns, even when
    // nothing was animated.
    dispatch::async([group] { group->completion(true); });
  }
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  if (root_ == controller) return;
  if (root_) {
    // The old root view is removed only if it still sits directly in this window; one moved
    // elsewhere stays there.
    if (auto old = root_->viewIfLoaded(); old && old->superview().get() == this) old->removeFromSuperview();
  }
  root_ = std::move(controller);
  if (root_) {
    std::shared_ptr<View> v = root_->view();
    v->setFrame(bounds());
    addSubview(v);
  }
}

void Window::makeKeyAndVisible() {
  setHidden(false);
  auto self = std::static_pointer_cast<Window>(weak_from_this().lock());
  if (!self) {
    vz::log("window: makeKeyAndVisible on a window not held by a shared_ptr; ignored");
    return;
  }
  Application::shared().setKeyWindow(std::move(self));
}

std::shared_ptr<Responder> Window::nextResponder() const {
  return Application::shared().shared_from_this();
}

ImageView::ImageView(const Rect& frame) : View(frame, "UIImageView") { setUserInteractionEnabled(false); }

ImageView::ImageView(std::shared_ptr<const Image> image)
    : View(image ? Rect{0, 0, image->size().width, image->size().height} : Rect{}, "UIImageView"),
      image_(std::move(image)) {
  setUserInteractionEnabled(false);
}

std::string Button::title(ControlState state) const {
  int i = static_cast<int>(state);
  // The flag, not the text, decides: an empty title set for a state is shown as empty instead of
  // falling back to Normal.
  if (hasTitle_[i]) return titles_[i];
  return titles_[0];
}

void Button::setTitle(std::string title, ControlState state) {
  int i = static_cast<int>(state);
  titles_[i] = std::move(title);
  hasTitle_[i] = true;
}

std::shared_ptr<const Image> Button::image(ControlState state) const {
  int i = static_cast<int>(state);
  // Images have no such flag, so setting null for a state brings back the Normal image.
  return images_[i] ? images_[i] : images_[0];
}

void Button::setImage(std::shared_ptr<const Image> image, ControlState state) {
  images_[static_cast<int>(state)] = std::move(image);
}

std::optional<DrawnText> Button::drawnText() const {
  if (!hasTitle_[0] || titles_[0].empty()) return std::nullopt;
  DrawnText t = titleStyle_;
  t.text = titles_[0];
  return t;
}

Label::Label(const Rect& frame, std::string text) : View(frame, "UILabel") {
  style_.text = std::move(text);
  setUserInteractionEnabled(false);
}

std::shared_ptr<View> View::hitTest(Point p) {
  if (isHidden() || alpha() < 0.01 || !isUserInteractionEnabled() || !pointInside(p)) return nullptr;
  // Front to back, so the topmost of overlapping subviews wins. For a subview centred at (150,
  // 150) with bounds (0, 0, 100, 100), p = (110, 120) is tested as (10, 20).
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    std::shared_ptr<View> sub = *it;  // a tap may change the tree later; hold it
    if (auto hit = sub->hitTest(sub->fromSuperview(p))) return hit;
  }
  return shared();
}

void Button::tap() const {
  // Checks this button's own state only, not whether an ancestor is hidden or has interaction off.
  if (action_ && isUserInteractionEnabled() && !isHidden()) action_();
}

}  // namespace vz::ui
