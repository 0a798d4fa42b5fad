// View helpers the controller's services use: the responder-chain lookup of
// the view controller that presents system screens, and the status-bar
// answers for the host's view controllers. Main thread.
#pragma once
#include <memory>

#include "platform/ui/responder.h"

namespace uiviewext {

// For a receiver that is not a view: the receiver itself. For a view: the
// first object up its responder chain that is not a view; null when the chain ends.
std::shared_ptr<vz::ui::Responder> parentViewController(const std::shared_ptr<vz::ui::Responder>& receiver);

// Makes "CTStageViewController" and "CTStandaloneViewController" answer that
// the status bar is hidden, each logging that it was asked. Called by the
// extension initializer.
void installStatusBarOverrides();

}  // namespace uiviewext
