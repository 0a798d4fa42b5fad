// The responder chain (UIResponder). Views, view controllers and the
// application are responders; nextResponder() walks up: a view to its view
// controller when it is that controller's root view, else to its superview; a
// controller to its view's superview (or, for a presented controller whose view
// is in no tree, the controller that presented it); a window to the
// application; the application to none. Main thread only.
#pragma once
#include <memory>
#include <string>

#include "platform/api.h"

namespace vz::ui {

class VZ_API Responder : public std::enable_shared_from_this<Responder> {
 public:
  explicit Responder(std::string className) : className_(std::move(className)) {}
  virtual ~Responder() = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  virtual std::shared_ptr<Responder> nextResponder() const = 0;
  virtual bool isView() const { return false; }

  // The class name as the platform would report it ("UIView", "CTStandaloneView"...).
  // The host names its own views and controllers with setClassName.
  const std::string& className() const { return className_; }
  void setClassName(std::string name) { className_ = std::move(name); }

 private:
  std::string className_;
};

}  // namespace vz::ui
