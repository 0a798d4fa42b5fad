// `vuvaziv play`: runs the extension as the game does. The host loads the
// library and creates the object context; the scene reaches the extension as
// a data asset (of the game's bundle with --asset, else the file from its own
// folder, registered as a catalogue folder of the main bundle: see
// play_scene.h); then every host frame (Host::frame) makes the --call lines
// due then, "nextFrame" and "draw" into the stage, and the host composes its
// views over it. Everything goes through the loader and the function table.
#include <dlfcn.h>

#include <GLES2/gl2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController+Timings.h"
#include "host/gl/gl_context.h"
#include "host/gl/png_write.h"
#include "host/host.h"
#include "host/pacer.h"
#include "host/screens.h"
#include "platform/audio/sync.h"
#include "host/value.h"
#include "host/gl/compositor.h"
#include "platform/bundle/bundle.h"
#include "platform/recorder/recorder.h"
#include "platform/log.h"
#include "tools/vuvaziv/cli_common.h"
#include "tools/vuvaziv/commands.h"
#include "tools/vuvaziv/play_options.h"
#include "tools/vuvaziv/play_scene.h"
#include "tools/vuvaziv/play_stats.h"
#include "tools/vuvaziv/script_syntax.h"

namespace vz::cli {
namespace {

using Clock = std::chrono::steady_clock;
using host::Value;
using host::ValuePtr;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

int fail(const std::string& message) {
  std::fprintf(stderr, "vuvaziv play: %s\n", message.c_str());
  return kInputUnusable;
}

// The extension's timing counters, read through the loaded library.
struct ExtensionTimings {
  void (*get)(VuvaZIVVideoTimings*) = nullptr;
  void (*reset)() = nullptr;

  explicit ExtensionTimings(const std::string& path) {
    void* lib = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) return;
    get = reinterpret_cast<void (*)(VuvaZIVVideoTimings*)>(dlsym(lib, "VuvaZIV_getVideoTimings"));
    reset = reinterpret_cast<void (*)()>(dlsym(lib, "VuvaZIV_resetVideoTimings"));
    dlclose(lib);  // the host's own reference keeps it loaded
  }
  VuvaZIVVideoTimings read() const {
    VuvaZIVVideoTimings t{};
    if (get) get(&t);
    return t;
  }
};

bool isTrue(const std::optional<ValuePtr>& v) { return v && *v && (*v)->boolean().value_or(false); }

// A --call line that answers a screen or presses the menu button (true), logged when it finds nothing to answer.
bool answerScreen(host::Host& world, const script::Statement& st, uint64_t frame) {
  using T = script::Statement::Type;
  if (st.type == T::Press) {
    world.pressMenu();
    return true;
  }
  if (st.type != T::Tap && st.type != T::Dismiss) return false;
  host::Screens& screens = world.screens();
  if (!(st.type == T::Tap ? screens.tap(st.function) : screens.cancel()))
    std::fprintf(stderr, "vuvaziv play: frame %llu: %s\n", static_cast<unsigned long long>(frame),
                 !screens.anyUp() ? "no screen is up" : st.type == T::Tap ? ("no button " + script::quote(st.function) + " on the top screen").c_str() : "the top screen cannot be cancelled");
  return true;
}

// The --call lines, parsed; nullopt (with the message) for one that is not a call.
std::optional<std::vector<std::pair<uint64_t, script::Statement>>> parseCalls(const std::vector<PlayCall>& calls,
                                                                              std::string* error) {
  std::vector<std::pair<uint64_t, script::Statement>> out;
  for (const PlayCall& c : calls) {
    std::string why;
    auto st = script::parseLine(c.line, &why);
    using T = script::Statement::Type;
    const bool answer = st && (st->type == T::Tap || st->type == T::Dismiss || st->type == T::Press);
    if (!st || (!answer && (st->type != T::Call || !st->let.empty()))) {
      *error = "--call '" + c.line + "': " +
               (st ? "only CONTEXT FUNCTION ARG..., tap \"TITLE\", dismiss and press menu can be made" : why);
      return std::nullopt;
    }
    for (const auto& lit : st->args) {
      if (lit.type == script::Literal::Type::Variable) {
        *error = "--call '" + c.line + "': no variables in play ($" + lit.text + ")";
        return std::nullopt;
      }
    }
    out.emplace_back(c.frame, std::move(*st));
  }
  // Stable: calls of one frame keep their order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

int play(int argc, char** argv) {
  host::HostOptions hostOptions;
  PlayOptions parsedOptions;
  const opt::Program program = playProgram(parsedOptions, &hostOptions);
  opt::Parsed parsed = opt::parse(program, argc, argv);
  if (parsed.outcome != opt::Outcome::Run) return parsed.status();
  if (auto why = finishPlayOptions(parsedOptions, parsed.operands)) return opt::usageError(program, *why);
  const PlayOptions* const options = &parsedOptions;
  std::string error;

  auto calls = parseCalls(options->calls, &error);
  if (!calls) return opt::usageError(program, error);
  if (!options->file.empty()) {
    if (std::string why = notBink(options->file); !why.empty()) return fail(options->file + ": " + why);
  }

  std::optional<Scene> scene;
  if (!options->asset.empty()) {
    vz::Bundle game(options->bundleDir);
    auto path = game.dataAssetPath(options->asset);
    if (!path) return fail("the bundle " + options->bundleDir + " has no data asset \"" + options->asset + "\"");
    scene = loadScene(path->string(), &error);
    if (scene) scene->assetName = options->asset;
  } else {
    scene = options->file.empty() ? makeDemoScene(&error) : loadScene(options->file, &error);
  }
  if (!scene) return fail(error);

  hostOptions.bundleDir = options->bundleDir;
  hostOptions.windowWidth = options->width ? options->width : int(scene->info.outWidth);
  hostOptions.windowHeight = options->height ? options->height : int(scene->info.outHeight);
  hostOptions.gl = options->window ? host::GlMode::Window : host::GlMode::Headless;
  if (hostOptions.extensionPath.empty()) hostOptions.extensionPath = host::extensionPath(VZ_EXTENSION_PATH);
  if (hostOptions.log) vz::setLogToStderr(true);

  if (std::string why = unusableCloud(hostOptions); !why.empty()) return fail("--cloud " + hostOptions.cloud + ": " + why);
  std::unique_ptr<host::Host> world = host::Host::start(hostOptions, &error);
  if (!world) return fail("the host cannot start: " + error);
  gl::GlContext* gl = world->gl();
  if (!gl) return fail("no OpenGL ES context (run with -v info for the reason)");
  if (!world->extension()) return fail("no extension loaded");
  // A file (or the demo) as a data asset: its folder becomes a catalogue
  // folder searched after the game's own, once the host has configured the
  // main bundle (which drops registered folders). An --asset is the game's already.
  std::optional<SceneAssets> assets;
  if (options->asset.empty()) {
    std::optional<SceneAssets> offered = SceneAssets::offer(*scene, &error);
    if (!offered) return fail(error);
    assets.emplace(std::move(*offered));
  }
  host::Context* context = world->extension()->createContext("object");
  if (!context) return fail("the extension gave no object context");
  host::Context* staticContext = nullptr;
  // A --call of a function the extension lacks is a mistake in the command
  // line: refused before anything runs, as the console refuses its line.
  for (const auto& [frame, st] : *calls) {
    if (st.type != script::Statement::Type::Call) continue;  // a screen's answer or the menu button
    host::Context* target = context;
    if (st.context == "static") {
      if (!staticContext) staticContext = world->extension()->createContext("static");
      target = staticContext;
    }
    bool known = false;
    if (target)
      for (const host::NamedFunction& f : target->functions()) known |= f.name == st.function;
    if (!known)
      return opt::usageError(program, "--call at frame " + std::to_string(frame) + ": the " + st.context +
                                          " context has no function \"" + st.function + "\"");
  }

  auto call = [&](const char* name, std::vector<ValuePtr> callArgs = {}) {
    std::optional<ValuePtr> result = context->call(name, callArgs);
    if (!result) std::fprintf(stderr, "vuvaziv play: the extension has no function \"%s\"\n", name);
    return result;
  };
  call("icInitialise");
  call("initBink");
  if (!isTrue(call("loadVideo", {Value::makeString(scene->assetName), Value::makeString("")})))
    return fail("\"loadVideo\" could not open " + (options->file.empty() ? std::string("the demo") : options->file));
  call("setdraw", {Value::makeNumber(options->rect[0]), Value::makeNumber(options->rect[1]),
                   Value::makeNumber(options->rect[2]), Value::makeNumber(options->rect[3])});

  if (!options->pngDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options->pngDir, ec);
    if (ec) return fail("cannot make " + options->pngDir + ": " + ec.message());
  }

  const double fps = scene->fps() > 0 ? scene->fps() : 25.0;
  const double frameSeconds = 1.0 / fps;
  const bool endless = options->window && !options->frames;
  const uint64_t frames = options->frames ? uint64_t(*options->frames) : uint64_t(scene->info.frameCount);
  const bool headless = gl->backend() == gl::Backend::Headless;

  ExtensionTimings timings(world->extension()->path());
  if (timings.reset) timings.reset();
  const double decodeCpu0 = threadCpuSeconds("BinkAsy0");
  PlaySummary summary;
  int status = 0;
  size_t nextCall = 0;
  const Clock::time_point start = Clock::now();
  // Paced: every frame is shown at its deadline, on the sound's clock when
  // the scene's sound plays on a clocked output, else on the host's.
  host::Pacer pacer(fps);
  uint64_t shownNow = 0;
  double deadline = 0;
  if (options->paced()) world->setPresentGate([&] { deadline = pacer.waitForFrame(shownNow); });
  auto frameWith = [&](double seconds, const std::function<bool()>& calls) {
    world->beginFrame(seconds);
    const bool ok = calls();
    world->endFrame();
    ++shownNow;
    return ok && !world->quitRequested();
  };
  std::unique_ptr<FILE, int (*)(FILE*)> timing(nullptr, &std::fclose);
  if (!options->timingFile.empty()) {
    timing.reset(std::fopen(options->timingFile.c_str(), "w"));
    if (!timing) return fail("cannot write " + options->timingFile);
  }
  for (uint64_t i = 0; endless || i < frames; ++i) {
    // One frame's time on the host clock per frame, however fast frames are made.
    bool refused = false;
    bool running = frameWith(i == 0 ? 0 : frameSeconds, [&] {
      for (; nextCall < calls->size() && (*calls)[nextCall].first <= i + 1; ++nextCall) {
        const script::Statement& st = (*calls)[nextCall].second;
        if (answerScreen(*world, st, i + 1)) continue;
        host::Context* target = context;
        if (st.context == "static") {
          if (!staticContext) staticContext = world->extension()->createContext("static");
          target = staticContext;
        }
        std::vector<ValuePtr> args;
        for (const auto& lit : st.args) args.push_back(script::makeValue(lit));
        if (!target || !target->call(st.function, args))
          std::fprintf(stderr, "vuvaziv play: frame %llu: the %s context has no function \"%s\"\n",
                       static_cast<unsigned long long>(i + 1), st.context.c_str(), st.function.c_str());
      }
      Clock::time_point t = Clock::now();
      bool moved = isTrue(call("nextFrame"));
      summary.nextFrameSeconds += secondsSince(t);
      if (!moved) {
        refused = true;
        return false;
      }
      t = Clock::now();
      call("draw");
      if (headless) glFinish();
      summary.drawSeconds += secondsSince(t);
      return true;
    });
    if (refused) {
      status = fail("\"nextFrame\" refused at frame " + std::to_string(i + 1));
      break;
    }
    ++summary.shown;

    if (!options->pngDir.empty()) {
      Clock::time_point t = Clock::now();
      gl::Picture picture = world->screenPicture();
      char name[32];
      std::snprintf(name, sizeof name, "frame_%05llu.png", static_cast<unsigned long long>(i + 1));
      if (!gl::writePng((std::filesystem::path(options->pngDir) / name).string(), picture.rgba.data(),
                        picture.width, picture.height)) {
        status = fail(std::string("cannot write ") + name);
        break;
      }
      summary.pngSeconds += secondsSince(t);
    }
    if (timing) {
      // The frame's deadline, when it was shown, and the picture's lead over
      // the sound heard right after (none: nothing to follow).
      const std::optional<double> lead = audio::pictureLead();
      std::fprintf(timing.get(), "%llu %.6f %.6f %s\n", static_cast<unsigned long long>(i + 1), deadline,
                   world->lastPresentTime(), lead ? std::to_string(*lead).c_str() : "-");
    }
    if (!running) break;  // the window was closed
  }
  world->setPresentGate({});
  summary.wallSeconds = secondsSince(start);
  summary.decodeSeconds = threadCpuSeconds("BinkAsy0") - decodeCpu0;
  if (timings.get) {
    VuvaZIVVideoTimings t = timings.read();
    summary.haveUpload = true;
    summary.uploadSeconds = double(t.uploadNs) * 1e-9;
    summary.waitSeconds = double(t.waitNs) * 1e-9;
  }
  if (auto rec = std::dynamic_pointer_cast<recorder::LinuxRecorder>(recorder::shared())) {
    rec->finishClips();  // a stopped clip's last frames are still being encoded
    const recorder::LinuxRecorder::Stats st = rec->stats();
    summary.recorded = st.framesOffered > 0;
    summary.recordedFrames = st.framesEncoded;
    summary.droppedFrames = st.framesDropped;
  }
  std::printf("%s\n", formatSummary(summary).c_str());
  return status;
}

}  // namespace vz::cli
