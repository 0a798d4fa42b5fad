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

// Class names of the controllers presented (not dismissed) since the record was cleared, in order.
inline std::vector<std::string> presentedSince() {
  std::vector<std::string> out;
  for (const auto& p : ui::Application::shared().presentations())
    if (p.kind == ui::Presentation::Kind::Presented) out.push_back(p.presented);
  return out;
}

}  // namespace vz::test
