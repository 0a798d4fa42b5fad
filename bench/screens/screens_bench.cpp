// A host frame with a screen up against the same frame with none: the
// composed picture of a 1280x720 stage, and over it an alert (backdrop, box,
// title, a two-line message, two buttons: text from the glyph atlas). Every
// iteration times the baseline frame and then the frame with the alert, each
// finished with glFinish; the reported time is the alert frame's, "x_bare"
// the ratio of the two sums and "bare_ms" the baseline's time per frame.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "host/host.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"

namespace {

using Clock = std::chrono::steady_clock;

double frameNs(vz::host::Host& host) {
  const auto t0 = Clock::now();
  host.frame(0, [] { return true; });
  glFinish();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

void AlertOverTheStage(benchmark::State& state) {
  vz::host::HostOptions o;
  o.windowWidth = 1280;
  o.windowHeight = 720;
  o.gl = vz::host::GlMode::Headless;
  auto host = vz::host::Host::start(o);
  if (!host || !host->gl()) {
    state.SkipWithError("no headless GL");
    return;
  }
  auto alert = vz::ui::AlertController::create(
      "Error Downloading Scene",
      "The resources tagged C2 could not be loaded. The server refused the connection. Please check your internet "
      "connection and try again.",
      vz::ui::AlertController::Style::Alert);
  alert->addAction({"Later", vz::ui::AlertAction::Style::Cancel, nullptr});
  alert->addAction({"Retry", vz::ui::AlertAction::Style::Default, nullptr});
  // Warm: programs built, glyphs in the atlas, layouts cached.
  vz::ui::presentOnKeyWindow(alert, false);
  frameNs(*host);
  host->rootViewController()->dismissViewController(false);
  frameNs(*host);
  double bare = 0, shown = 0;
  int frames = 0;
  for (auto _ : state) {
    bare += frameNs(*host);
    vz::ui::presentOnKeyWindow(alert, false);
    const double ns = frameNs(*host);
    host->rootViewController()->dismissViewController(false);
    host->tick(0);
    shown += ns;
    ++frames;
    state.SetIterationTime(ns * 1e-9);
  }
  state.counters["x_bare"] = shown / bare;
  state.counters["bare_ms"] = bare / frames / 1e6;
}

}  // namespace

BENCHMARK(AlertOverTheStage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_MAIN();
