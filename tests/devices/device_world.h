// Helpers for the device-service tests on the real host and extension.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "host/host.h"
#include "platform/ui/application.h"
#include "tests/scenes/scene_helpers.h"
#include "tests/support/files.h"
#include "tests/support/eventually.h"

namespace vz::test {

// Runs the host's main loop without moving its clock until `done` holds (see eventually).
inline bool waitFor(host::Host* host, const std::function<bool()>& done) {
  return eventually([&] { return done() || (host->tick(0), done()); });
}

// Draws a frame and takes a screenshot of it at half scale, as the game's
// "takeScreenshot" does before "downloadScreenshot" or "shareScreenshot".
// A fatal failure when no image was kept (check with ASSERT_NO_FATAL_FAILURE).
inline void captureScreenshot(World& world) {
  world.host()->frame(0, [] { return true; });
  world.call("takeScreenshot", {N(0.5)});
  world.host()->tick(0.05);
  ASSERT_TRUE(world.controller()->screenshots().lastSavedImage());
}

// Class names of the controllers presented (not dismissed) since the record was cleared, in order.
inline std::vector<std::string> presentedSince() {
  std::vector<std::string> out;
  for (const auto& p : ui::Application::shared().presentations())
    if (p.kind == ui::Presentation::Kind::Presented) out.push_back(p.presented);
  return out;
}

}  // namespace vz::test
