#include "host/host.h"

#include <cmath>
#include <cstdlib>

#include "host/gl/gl_context.h"
#include "platform/audio/audio_output.h"
#include "platform/bundle/bundle.h"
#include "platform/cloud/cloud.h"
#include "platform/defaults/user_defaults.h"
#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/ui/application.h"

namespace vz::host {
namespace {

void applyWorld(const HostOptions& o) {
  if (o.log) vz::setLogToStderr(true);
  if (!o.bundleDir.empty() || !o.bundleId.empty()) Bundle::configureMain(o.bundleDir, o.bundleId);
  if (!o.defaultsFile.empty()) UserDefaults::setStandardFile(o.defaultsFile);
  if (!o.language.empty()) device::setLanguageOverride(o.language);
  if (o.urlSchemes) device::setRegisteredURLSchemes(*o.urlSchemes);
}

// The output the options pick; null for SDL2's (the platform's own).
// Streams do not refer back to their output, so one may outlive the host.
std::unique_ptr<audio::Output> pickAudio(const HostOptions& o) {
  switch (*o.audio) {
    case AudioBackend::Null: return audio::makeNullOutput();
    case AudioBackend::Wav: return audio::makeWavOutput(o.audioFolder);
    case AudioBackend::Sdl: break;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<Host> Host::start(const HostOptions& options, std::string* error) {
  std::unique_ptr<Host> host(new Host);
  host->options_ = options;
  applyWorld(options);
  if (options.audio) {
    host->audio_ = pickAudio(options);
    audio::setOutput(host->audio_.get());
  }

  // The cloud store: --cloud, else $VZ_CLOUD, else the default folder.
  const char* env = std::getenv("VZ_CLOUD");
  const std::string cloudText = !options.cloud.empty() ? options.cloud : (env ? env : "");
  std::string cloudError;
  std::optional<cloud::Location> where = cloud::parseLocation(cloudText, &cloudError);
  if (!where) {
    if (error) *error = (options.cloud.empty() ? "VZ_CLOUD: " : "") + cloudError;
    return nullptr;
  }
  where->app = Bundle::main().identifier();  // each application has a store of its own
  cloud::setDefaultStore(cloud::makeStore(*where));

  const double w = options.windowWidth, h = options.windowHeight;
  ui::Application& app = ui::Application::shared();
  app.setMainScreenBounds(ui::Rect(0, 0, w, h));

  if (options.gl != GlMode::None) {
    gl::ContextOptions glOptions;
    glOptions.backend = options.gl == GlMode::Window ? gl::Backend::Window : gl::Backend::Headless;
    glOptions.width = options.windowWidth;
    glOptions.height = options.windowHeight;
    host->gl_ = gl::GlContext::create(glOptions);
    if (!host->gl_) vz::log("host: running without an OpenGL ES context");
  }

  host->window_ = ui::Window::create(ui::Rect(0, 0, w, h));
  host->rootController_ = std::make_shared<ui::ViewController>("CTStandaloneViewController");
  host->rootView_ = std::make_shared<ui::View>(ui::Rect(0, 0, w, h), "CTStandaloneView");
  host->rootController_->setView(host->rootView_);
  host->window_->setRootViewController(host->rootController_);

  host->stageController_ = std::make_shared<ui::ViewController>("CTStageViewController");
  host->stageView_ = std::make_shared<ui::View>(ui::Rect(0, 0, w, h), "CTStageView");
  host->stageController_->setView(host->stageView_);
  host->rootView_->addSubview(host->stageView_);
  host->window_->makeKeyAndVisible();

  if (!options.extensionPath.empty()) {
    host->extension_ = Extension::load(options.extensionPath, {}, error);
    if (!host->extension_) return nullptr;
  }
  return host;
}

Host::~Host() {
  extension_.reset();
  if (options_.audio) audio::setOutput(nullptr);
  ui::Application& app = ui::Application::shared();
  if (app.keyWindow() == window_) app.setKeyWindow(nullptr);
}

size_t Host::tick(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  dispatch::advanceAndPump(seconds);
  size_t delivered = 0;
  if (!extension_) return 0;
  // A listener may create or destroy contexts: walk a snapshot, skipping the destroyed.
  std::vector<Context*> contexts;
  for (const auto& c : extension_->contexts()) contexts.push_back(c.get());
  for (Context* c : contexts)
    if (Context::fromHandle(c)) delivered += c->deliverEvents();
  return delivered;
}

}  // namespace vz::host
