/*
 * Routes drawing requests through a single replaceable function, answering null without calling it
 * when either dimension is zero or negative, or none is installed.
 */
#include "platform/ui/snapshot.h"

namespace vz::ui {
namespace {
HierarchyDrawer& drawer() {
  static HierarchyDrawer d;
  return d;
}
}  // namespace

std::shared_ptr<const Image> drawViewHierarchy(const View& view, int width, int height) {
  if (width <= 0 || height <= 0 || !drawer()) return nullptr;
  return drawer()(view, width, height);
}

HierarchyDrawer setHierarchyDrawer(HierarchyDrawer d) {
  HierarchyDrawer old = std::move(drawer());
  drawer() = std::move(d);
  return old;
}

}  // namespace vz::ui
