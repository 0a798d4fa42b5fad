// Drawing a view's whole hierarchy into a picture (UIGraphicsImageRenderer
// with drawViewHierarchyInRect:afterScreenUpdates:), as the screen shows it.
//
// The platform layer does not draw: the host installs the drawer when it has
// a GL context (its compositor draws the tree offscreen, the stage's GL
// picture included). Without one every drawing answers null. Main thread.
#pragma once
#include <functional>
#include <memory>

#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace vz::ui {

// Draws `view`'s hierarchy (its own position, transform and alpha left out)
// scaled to fill width × height pixels. Null when nothing can be drawn.
using HierarchyDrawer = std::function<std::shared_ptr<const Image>(const View& view, int width, int height)>;

// The installed drawer's picture, or null (no drawer, an empty size).
std::shared_ptr<const Image> drawViewHierarchy(const View& view, int width, int height);
// Installs `drawer` (empty: none). Returns the one it replaces.
HierarchyDrawer setHierarchyDrawer(HierarchyDrawer drawer);

}  // namespace vz::ui
