#include "host/host.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "host/gl/compositor.h"
#include "host/gl/framebuffer.h"
#include "host/gl/gl_context.h"
#include "platform/audio/audio_output.h"
#include "platform/bundle/bundle.h"
#include "platform/cloud/cloud.h"
#include "platform/defaults/user_defaults.h"
#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/odr/http_service.h"
#include "platform/odr/odr.h"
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

// On-demand chapters: a service only where a base URL names the packs.
void applyChapters(const HostOptions& o) {
  std::string url = o.chaptersURL;
  if (url.empty()) url = odr::baseURLFromInfoPlist(Bundle::main().root()).value_or("");
  if (url.empty()) {
    odr::setService(nullptr);
    return;
  }
  odr::HttpConfig config;
  config.baseURL = url;
  if (!o.cacheDir.empty()) {
    config.cacheDir = o.cacheDir;
  } else {
    std::string id = Bundle::main().identifier();
    for (char& c : id)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    if (id.empty() || id.front() == '.') id = "default" + id;
    config.cacheDir = odr::defaultCacheDir() / id;
  }
  vz::log("host: chapters from %s, kept in %s", url.c_str(), config.cacheDir.c_str());
  odr::setService(odr::makeHttpService(std::move(config)));
}

}  // namespace

std::unique_ptr<Host> Host::start(const HostOptions& options, std::string* error) {
  std::unique_ptr<Host> host(new Host);
  host->options_ = options;
  applyWorld(options);
  applyChapters(options);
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
  if (host->gl_) {
    host->compositor_ = gl::Compositor::create();
    host->screen_ = gl::Framebuffer::create(host->gl_->width(), host->gl_->height());
    if (!host->compositor_ || !host->screen_) {
      vz::log("host: no compositor; frames show the stage alone");
      host->compositor_.reset();
      host->screen_.reset();
    }
    host->gl_->bindStage();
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
  if (host->compositor_) host->compositor_->setStage(host->stageView_.get(), host->gl_->stageTexture());

  if (!options.extensionPath.empty()) {
    host->extension_ = Extension::load(options.extensionPath, {}, error);
    if (!host->extension_) return nullptr;
  }
  return host;
}

Host::~Host() {
  extension_.reset();
  if (options_.audio) audio::setOutput(nullptr);
  odr::setService(nullptr);  // stops its transfers while the process is whole
  if (gl_ && gl_->makeCurrent()) {
    compositor_.reset();
    screen_.reset();
  } else {
    // The context is gone: the names go with it.
    (void)compositor_.release();
    (void)screen_.release();
  }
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

bool Host::frame(double seconds, const std::function<bool()>& calls) {
  beginFrame(seconds);
  bool ok = calls ? calls() : true;
  endFrame();
  return ok && !quitRequested();
}

void Host::beginFrame(double seconds) {
  tick(seconds);
  if (!gl_) return;
  gl_->bindStage();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void Host::compose() {
  // The stage may have been resized by the scripts' world (e.g. a resize()).
  if (screen_->width() != gl_->width() || screen_->height() != gl_->height())
    screen_->resize(gl_->width(), gl_->height());
  compositor_->setStage(stageView_.get(), gl_->stageTexture());
  compositor_->draw(*window_, *screen_, ui::Color::black());
}

void Host::endFrame() {
  ++frames_;
  if (!gl_) return;
  if (!compositor_) {
    if (!observers_.empty()) {
      gl::Picture p{gl_->width(), gl_->height(), gl_->readPixels(), frames_, dispatch::clock().now()};
      for (auto& [id, observer] : std::map<int, FrameObserver>(observers_)) observer(p);
    }
    gl_->present();
    gl_->bindStage();
    return;
  }
  compose();
  if (!observers_.empty()) {
    gl::Picture p = screenPicture();
    // A copy: an observer may remove itself (or another).
    for (auto& [id, observer] : std::map<int, FrameObserver>(observers_))
      if (observers_.count(id)) observer(p);
  }
  gl_->presentTexture(screen_->texture());
  gl_->bindStage();
}

bool Host::quitRequested() { return gl_ && gl_->quitRequested(); }

int Host::addFrameObserver(FrameObserver observer) {
  int id = nextObserver_++;
  observers_[id] = std::move(observer);
  return id;
}

void Host::removeFrameObserver(int id) { observers_.erase(id); }

gl::Picture Host::screenPicture() {
  gl::Picture p;
  if (!gl_) return p;
  p.frame = frames_;
  p.time = dispatch::clock().now();
  if (!screen_) {
    p.width = gl_->width();
    p.height = gl_->height();
    p.rgba = gl_->readPixels();
    return p;
  }
  p.width = screen_->width();
  p.height = screen_->height();
  p.rgba = screen_->read();
  gl_->bindStage();
  return p;
}

gl::Picture Host::snapshot(const ui::View& view, double scale) {
  gl::Picture p;
  if (!compositor_) return p;
  ui::Rect b = view.layer().presentationBounds();
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  const double w = std::round(b.size.width * scale), h = std::round(b.size.height * scale);
  if (!(w >= 1 && h >= 1 && w <= 16384 && h <= 16384)) return p;
  auto target = gl::Framebuffer::create(int(w), int(h));
  if (!target) return p;
  compositor_->setStage(stageView_.get(), gl_->stageTexture());
  compositor_->draw(view, *target, ui::Color::clear());
  p.width = target->width();
  p.height = target->height();
  p.rgba = target->read();
  p.time = dispatch::clock().now();
  target.reset();
  gl_->bindStage();
  return p;
}

}  // namespace vz::host
