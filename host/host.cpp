#include "host/host.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/gl/compositor.h"
#include "host/gl/framebuffer.h"
#include "host/gl/gl_context.h"
#include "host/pacer.h"
#include "host/screens.h"
#include "platform/audio/audio_output.h"
#include "platform/bundle/bundle.h"
#include "platform/cloud/cloud.h"
#include "platform/defaults/user_defaults.h"
#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/games/games.h"
#include "platform/photos/photos.h"
#include "platform/recorder/audio_tap.h"
#include "platform/recorder/recorder.h"
#include "platform/odr/http_service.h"
#include "platform/odr/odr.h"
#include "platform/ui/application.h"
#include "platform/ui/snapshot.h"

namespace vz::host {
namespace {

// How long a leaving game waits for its last cloud merge: a Redis write behind
// Sentinel may wait 2 s for its replica.
constexpr double kCloudSettleSeconds = 3.0;

void applyWorld(const HostOptions& o) {
  if (o.log) vz::setLogToStderr(true);
  if (!o.bundleDir.empty() || !o.bundleId.empty()) Bundle::configureMain(o.bundleDir, o.bundleId);
  // The device keeps an application's defaults across launches; "memory" keeps nothing (tests).
  if (o.defaultsFile == "memory") UserDefaults::setStandardFile({});
  else if (o.defaultsFile.empty()) UserDefaults::setStandardFile(UserDefaults::defaultFile(Bundle::main().identifier()));
  else UserDefaults::setStandardFile(o.defaultsFile);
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
  vz::log("[host] chapters from %s, kept in %s", url.c_str(), config.cacheDir.c_str());
  odr::setService(odr::makeHttpService(std::move(config)));
}

// The device services the options pick.
void applyServices(const HostOptions& o) {
  games::setService(
      games::makeLinuxService(o.achievementsFile, o.playerState));
  photos::setLibrary(photos::makeFolderLibrary(o.picturesDir));
  recorder::installAudioTap();
  recorder::LinuxConfig rc;
  rc.dir = o.recordingsDir;
  rc.availability = o.recording;
  recorder::setShared(recorder::makeLinuxRecorder(rc));
}

// Nothing is drawn over the view's own content: no visible subview, no added layer.
bool drawsOnlyItself(const ui::View& view) {
  if (!view.layer().sublayers().empty()) return false;
  for (const auto& sub : view.subviews())
    if (!sub->isHidden() && sub->presentedAlpha() > 0) return false;
  return true;
}

// Premultiplied RGBA (the compositor's) to the straight RGBA of an image.
std::shared_ptr<const ui::Image> imageOf(gl::Picture&& p) {
  if (p.width <= 0 || p.height <= 0) return nullptr;
  std::vector<uint8_t>& px = p.rgba;
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    const unsigned a = px[i + 3];
    if (a == 255) continue;
    if (a == 0) {
      px[i] = px[i + 1] = px[i + 2] = 0;
      continue;
    }
    for (int c = 0; c < 3; ++c) px[i + c] = uint8_t(std::min(255u, (px[i + c] * 255u + a / 2) / a));
  }
  return std::make_shared<ui::Image>(p.width, p.height, std::move(px));
}

}  // namespace

// The recorder's view of the host frames: while attached, the picture the
// player sees at the end of each frame (the screen, every view composed over
// the stage), read by one glReadPixels into a buffer that goes to the
// recorder without a copy (it swaps it for a spare). When the encoder is
// behind, a host paced in real time drops the frame (the game must not
// wait); one running faster than real time waits for the encoder instead,
// so that nothing is lost.
class HostFrameFeed : public recorder::FrameFeed {
 public:
  static constexpr auto kLongestWait = std::chrono::seconds(10);  // an encoder that long stuck is not coming back
  explicit HostFrameFeed(Host& host) : host_(host) {}
  void attach(recorder::FrameSink sink, recorder::FrameReady ready) override {
    sink_ = std::move(sink);
    ready_ = std::move(ready);
  }
  void detach() override {
    sink_ = {};
    ready_ = {};
  }
  bool attached() const { return static_cast<bool>(sink_); }

  // Host::endFrame, once `screen` (null: the stage is shown as it is) is drawn.
  void frameEnded(const gl::Framebuffer* screen, bool realTime) {
    gl::GlContext* gl = host_.gl();
    if (!sink_ || !gl) return;
    const int w = screen ? screen->width() : gl->width(), h = screen ? screen->height() : gl->height();
    if (ready_ && !ready_()) {
      bool ready = false;
      if (!realTime) {
        const auto until = std::chrono::steady_clock::now() + kLongestWait;
        while (!(ready = ready_()) && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!ready) {  // the frame is dropped: spare its read-back
        recorder::FrameSink sink = sink_;
        sink(recorder::Frame{w, h, nullptr, true, dispatch::clock().now()});
        return;
      }
    }
    pixels_.resize(size_t(w) * size_t(h) * 4);
    if (screen) screen->bind();
    else gl->bindStage();
    GLint pack = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    glPixelStorei(GL_PACK_ALIGNMENT, pack);
    gl->bindStage();
    if (!screen)  // the stage is opaque, as composed and as shown
      for (size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 255;
    recorder::FrameSink sink = sink_;  // the sink may detach
    sink(recorder::Frame{w, h, &pixels_, true, dispatch::clock().now()});
  }

 private:
  Host& host_;
  recorder::FrameSink sink_;
  recorder::FrameReady ready_;
  std::vector<uint8_t> pixels_;
};

std::unique_ptr<Host> Host::start(const HostOptions& options, std::string* error) {
  std::unique_ptr<Host> host(new Host);
  host->options_ = options;
  applyWorld(options);
  applyChapters(options);
  // The output first: the screen recorder's tap goes in front of it.
  if (options.audio) audio::setOutput(pickAudio(options));
  applyServices(options);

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
  // A server or a folder lock holds up the store's own thread, never the game's.
  std::shared_ptr<cloud::KVStore> store = cloud::makeStore(*where);
  if (where->kind != cloud::Location::Kind::None) store = cloud::makeStoreThread(std::move(store));
  host->cloudStore_ = store;
  cloud::setDefaultStore(std::move(store));

  const double w = options.windowWidth, h = options.windowHeight;
  ui::Application& app = ui::Application::shared();
  app.setMainScreenBounds(ui::Rect(0, 0, w, h));

  if (options.gl != GlMode::None) {
    gl::ContextOptions glOptions;
    glOptions.backend = options.gl == GlMode::Window ? gl::Backend::Window : gl::Backend::Headless;
    glOptions.width = options.windowWidth;
    glOptions.height = options.windowHeight;
    host->gl_ = gl::GlContext::create(glOptions);
    if (!host->gl_) vz::log("[host] running without an OpenGL ES context");
  }
  if (host->gl_) {
    host->compositor_ = gl::Compositor::create();
    host->screen_ = gl::Framebuffer::create(host->gl_->width(), host->gl_->height());
    if (!host->compositor_ || !host->screen_) {
      vz::log("[host] no compositor; frames show the stage alone");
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
  if (host->compositor_) {
    host->compositor_->setStage(host->stageView_.get(), host->gl_->stageTexture());
    Host* h = host.get();
    ui::setHierarchyDrawer([h](const ui::View& view, int width, int height) -> std::shared_ptr<const ui::Image> {
      // The stage alone, at its own size: its picture is the stage's framebuffer as it is.
      if (&view == h->stageView_.get() && width == h->gl_->width() && height == h->gl_->height() &&
          drawsOnlyItself(view)) {
        std::vector<uint8_t> px = h->gl_->readPixels();
        h->gl_->bindStage();
        for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;  // the stage is opaque, as composed
        return std::make_shared<ui::Image>(width, height, std::move(px));
      }
      const double w = view.layer().presentationBounds().size.width;
      if (!(w > 0)) return nullptr;
      bool opaque = false;
      gl::Picture picture = h->drawOffscreen(view, width / w, &opaque);
      if (opaque && picture.width > 0 && picture.height > 0)
        return std::make_shared<ui::Image>(picture.width, picture.height, std::move(picture.rgba));
      return imageOf(std::move(picture));
    });
  }
  host->screens_ = std::make_unique<Screens>();
  host->recorderFeed_ = std::make_shared<HostFrameFeed>(*host);
  recorder::setFrameFeed(host->recorderFeed_);

  if (!options.extensionPath.empty()) {
    host->extension_ = Extension::load(options.extensionPath, {}, error);
    if (!host->extension_) return nullptr;
  }
  return host;
}

void Host::settleCloud() {
  std::shared_ptr<cloud::KVStore> store = cloudStore_.lock();
  if (!store || !dispatch::isMainThread()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kCloudSettleSeconds);
  // Quiet twice in a row: a reading the store's thread just answered has
  // posted its merge to the main queue before the thread counts as idle.
  for (int quiet = 0; quiet < 2 && std::chrono::steady_clock::now() < deadline;) {
    const bool ran = dispatch::mainQueue().pump() > 0;
    quiet = !ran && store->idle() ? quiet + 1 : 0;
    if (quiet < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Host::~Host() {
  // A merge under way (its reading on the store's thread, its decision on the
  // main queue, its writes back on the thread) is let finish while the game is
  // still whole, so a save made just before leaving reaches the cloud too.
  settleCloud();
  screens_.reset();  // a preview's movie player stops while the audio output is still there
  extension_.reset();
  if (options_.audio) audio::setOutput(nullptr);
  odr::setService(nullptr);  // stops its transfers while the process is whole
  // The recorder closes a recording still running while the frames still come from here.
  recorder::setShared(nullptr);
  recorder::setFrameFeed(nullptr);
  recorderFeed_.reset();
  recorder::removeAudioTap();
  ui::setHierarchyDrawer({});
  games::setService(nullptr);
  photos::setLibrary(nullptr);
  // The saves still on their way to disk land before the host goes, and the
  // cloud writes still queued on the store's thread.
  UserDefaults::standard().synchronize();
  if (std::shared_ptr<cloud::KVStore> store = cloud::installedStore(); store && store == cloudStore_.lock())
    cloud::setDefaultStore(nullptr);
  if (gl_ && gl_->makeCurrent()) {
    compositor_.reset();
    screen_.reset();
    offscreen_.reset();
  } else {
    // The context is gone: the names go with it.
    (void)compositor_.release();
    (void)screen_.release();
    (void)offscreen_.release();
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
  // The screens up lie over everything the window shows; with none, nothing more is drawn.
  if (!ui::Application::shared().screensUp().empty() || screens_->anyUp())
    for (const auto& view : screens().views()) compositor_->drawOver(*view, *screen_);
}

Screens& Host::screens() {
  const ui::Rect b = window_ ? window_->bounds() : ui::Rect();
  screens_->update(b.size);
  return *screens_;
}

bool Host::pressMenu() {
  if (!ui::Application::shared().pressMenuButton()) return false;
  leave();
  return true;
}

void Host::leave() {
  if (leaving_) return;
  leaving_ = true;
  vz::log("host: leaving the game");
  UserDefaults::standard().synchronize();
}

void Host::handleInput() {
  if (!gl_) return;
  for (const gl::GlContext::Input& in : gl_->takeInput()) {
    using K = gl::GlContext::Input::Kind;
    switch (in.kind) {
      case K::Touch:
        if (!screens().touch({in.x, in.y}) && window_) {
          if (auto hit = std::dynamic_pointer_cast<ui::Button>(window_->hitTest({in.x, in.y}))) hit->tap();
        }
        break;
      case K::Enter: screens().pressDefault(); break;
      case K::Escape:
        if (!screens().anyUp()) pressMenu();
        else screens().cancel();
        break;
      case K::Menu: pressMenu(); break;
    }
  }
}

void Host::endFrame() {
  ++frames_;
  if (!gl_) return;
  if (!stageObservers_.empty()) {
    gl::Picture p{gl_->width(), gl_->height(), gl_->readPixels(), frames_, dispatch::clock().now()};
    for (auto& [id, observer] : std::map<int, FrameObserver>(stageObservers_))
      if (stageObservers_.count(id)) observer(p);
    gl_->bindStage();
  }
  // A host with a present gate is paced in real time.
  const bool realTime = static_cast<bool>(presentGate_);
  if (!compositor_) {
    if (recorderFeed_) recorderFeed_->frameEnded(nullptr, realTime);
    if (!observers_.empty()) {
      gl::Picture p{gl_->width(), gl_->height(), gl_->readPixels(), frames_, dispatch::clock().now()};
      for (auto& [id, observer] : std::map<int, FrameObserver>(observers_)) observer(p);
    }
    gate();
    gl_->present();
    lastPresent_ = Pacer::now();
    gl_->bindStage();
    if (gl_->quitRequested()) leave();
    handleInput();
    return;
  }
  // Nothing over the stage: the stage's framebuffer already is the picture, so
  // no pass over the whole screen copies it.
  compositor_->setStage(stageView_.get(), gl_->stageTexture());
  shownFromStage_ = window_ && ui::Application::shared().screensUp().empty() && !screens_->anyUp() &&
                    compositor_->stageAlone(*window_, gl_->width(), gl_->height());
  if (!shownFromStage_) compose();
  if (recorderFeed_) recorderFeed_->frameEnded(shownFromStage_ ? nullptr : screen_.get(), realTime);
  if (!observers_.empty()) {
    gl::Picture p = screenPicture();
    // A copy: an observer may remove itself (or another).
    for (auto& [id, observer] : std::map<int, FrameObserver>(observers_))
      if (observers_.count(id)) observer(p);
  }
  gate();
  gl_->presentTexture(shownFromStage_ ? gl_->stageTexture() : screen_->texture());
  lastPresent_ = Pacer::now();
  gl_->bindStage();
  if (gl_->quitRequested()) leave();
  handleInput();
}

void Host::gate() {
  if (!presentGate_) return;
  if (gl_->backend() == gl::Backend::Headless) glFinish();  // nothing else would wait for the picture
  presentGate_();
}

bool Host::quitRequested() {
  if (gl_ && gl_->quitRequested()) leave();
  return leaving_;
}

int Host::addFrameObserver(FrameObserver observer) {
  int id = nextObserver_++;
  observers_[id] = std::move(observer);
  return id;
}

void Host::removeFrameObserver(int id) { observers_.erase(id); }

int Host::addStageObserver(FrameObserver observer) {
  int id = nextObserver_++;
  stageObservers_[id] = std::move(observer);
  return id;
}

void Host::removeStageObserver(int id) { stageObservers_.erase(id); }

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
  if (shownFromStage_) {
    p.width = gl_->width();
    p.height = gl_->height();
    p.rgba = gl_->readPixels();
    for (size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;  // the stage is opaque, as composed
    return p;
  }
  p.width = screen_->width();
  p.height = screen_->height();
  p.rgba = screen_->read();
  gl_->bindStage();
  return p;
}

gl::Picture Host::snapshot(const ui::View& view, double scale) {
  bool opaque = false;
  return drawOffscreen(view, scale, &opaque);
}

gl::Picture Host::drawOffscreen(const ui::View& view, double scale, bool* opaque) {
  gl::Picture p;
  *opaque = false;
  if (!compositor_) return p;
  ui::Rect b = view.layer().presentationBounds();
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  const double w = std::round(b.size.width * scale), h = std::round(b.size.height * scale);
  if (!(w >= 1 && h >= 1 && w <= kMaxWindowSide && h <= kMaxWindowSide)) return p;
  // The target of the last snapshot when it fits (captures come in series of one size); one larger than the screen goes after use.
  const bool keep = w * h <= double(gl_->width()) * gl_->height();
  std::unique_ptr<gl::Framebuffer> target;
  if (offscreen_ && offscreen_->width() == int(w) && offscreen_->height() == int(h)) target = std::move(offscreen_);
  else if (offscreen_ && keep && offscreen_->resize(int(w), int(h))) target = std::move(offscreen_);
  else target = gl::Framebuffer::create(int(w), int(h));
  if (!target) {
    gl_->bindStage();
    return p;
  }
  compositor_->setStage(stageView_.get(), gl_->stageTexture());
  // Drawn upside down in GL's terms: read back, its rows come top first as a picture has them.
  compositor_->draw(view, *target, ui::Color::clear(), true);
  *opaque = compositor_->lastDrawOpaque();
  p.width = target->width();
  p.height = target->height();
  p.rgba.resize(size_t(p.width) * size_t(p.height) * 4);
  GLint pack = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, p.width, p.height, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  p.time = dispatch::clock().now();
  if (keep) offscreen_ = std::move(target);
  gl_->bindStage();
  return p;
}

}  // namespace vz::host
