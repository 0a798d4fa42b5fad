// View helpers the controller's services use: the lookups of the host's views
// by class name, the responder-chain lookup of the view controller that
// presents system screens, and the status-bar answers for the host's view
// controllers. Main thread.
#pragma once
#include <memory>
#include <string>

#include "platform/ui/responder.h"

namespace vz::ui {
class View;
class ViewController;
}  // namespace vz::ui

namespace uiviewext {

// Depth-first search from `view` (itself first, then subviews back to front)
// for the exact class name; with `logVisits` each visited view's class name
// is logged. Null when none matches or `view` is null.
std::shared_ptr<vz::ui::View> findViewOfClass(const std::shared_ptr<vz::ui::View>& view, const std::string& className,
                                              bool logVisits);
// The host's root view ("CTStandaloneView") below the key window; null without either.
std::shared_ptr<vz::ui::View> rootView();
// The view controller of the root view, found through its responder chain,
// which presents the system screens; null when the root view or its controller is missing.
std::shared_ptr<vz::ui::ViewController> presentingController();

// For a receiver that is not a view: the receiver itself. For a view: the
// first object up its responder chain that is not a view; null when the chain ends.
std::shared_ptr<vz::ui::Responder> parentViewController(const std::shared_ptr<vz::ui::Responder>& receiver);

// Makes "CTStageViewController" and "CTStandaloneViewController" answer that
// the status bar is hidden, each logging that it was asked. Called by the
// extension initializer.
void installStatusBarOverrides();

}  // namespace uiviewext
