/*
 * Sets up the process-wide state and the host that a test runs against, and passes the test's
 * calls to the extension's object and static contexts. The constructor resets the singletons,
 * installs the fakes and fills in options; start() reads those options, so changes to them belong
 * between the two. Around each host run the fakes are sampled, put back after the host has
 * installed its backends, and put back again once it is gone. Problems are recorded as test
 * failures, not thrown, so callers still get a null or false result to handle.
 */
#include "tests/support/world.h"

#include <GLES2/gl2.h>

#include <cstdio>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController+Timings.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/GlobalVars.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/VuvaZIVFunctions.h"
#include "decoder/bink.h"
#include "host/gl/gl_context.h"
#include "platform/bundle/bundle.h"
#include "platform/defaults/user_defaults.h"
#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/ui/application.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace vz::test {

void resetProcessState() {
  dispatch::mainQueue().clear();
  dispatch::clock().resetForTesting();
  ui::Application::shared().reset();
  UserDefaults::setStandardFile({});
  Bundle::configureMain({});
  device::setLanguageOverride(std::nullopt);
  device::setRegisteredURLSchemes({});
  setLogToStderr(false);
  GlobalVars::resetForTesting();
  VuvaZIV_resetVideoTimings();
  Select_Bink_sound_tracks(0, nullptr);
}

std::string literal(const ValuePtr& v) {
  if (!v) return "null";
  switch (v->kind()) {
    case host::Kind::Null:
      return "null";
    case host::Kind::Boolean:
      return *v->boolean() ? "true" : "false";
    case host::Kind::Number: {
      char buf[64];
      // Seventeen significant digits tell any two doubles apart: 3 gives "3" and 0.5 gives "0.5",
      // but 0.1 gives "0.10000000000000001".
      std::snprintf(buf, sizeof buf, "%.17g", *v->number());
      return buf;
    }
    case host::Kind::String:
      return "\"" + *v->string() + "\"";
    case host::Kind::ByteArray:
      return "bytes:" + std::to_string(v->byteArray()->bytes.size());
    case host::Kind::BitmapData:
      return "bitmap:" + std::to_string(v->bitmapData()->width) + "x" + std::to_string(v->bitmapData()->height);
    case host::Kind::Object: {
      std::string out = "{";
      for (const auto& [key, value] : v->object()->properties) {
        // Only the opening brace is there before the first property, so a size above 1 means a
        // comma is due.
        if (out.size() > 1) out += ",";
        out += key + ":" + literal(value);
      }
      return out + "}";
    }
  }
  return "?";
}

World::World() : bundle_(dir_ / "bundle") {
  if (dir_.path().empty()) ADD_FAILURE() << "no temporary folder for the test world";
  resetProcessState();
  fakes_ = std::make_unique<Fakes>();
  fs::create_directories(bundle_ / "Assets");
  options.extensionPath = VZ_EXTENSION_LIB;
  options.bundleDir = bundle_.string();
  options.bundleId = "com.quorvantix.vuvaziv";
  options.defaultsFile = defaultsPath().string();
  options.language = "en-US";
  options.urlSchemes = std::vector<std::string>{};
  options.windowWidth = 160;
  options.windowHeight = 90;
  options.gl = host::GlMode::None;
  // With "none", cloudPicked is false and start() puts the cloud fake back over the host's store.
  options.cloud = "none";
  // The device services' files in the test's folder, never the user's.
  options.achievementsFile = (dir_ / "achievements.plist").string();
  options.picturesDir = (dir_ / "Pictures").string();
  options.recordingsDir = (dir_ / "Videos").string();
}

World::~World() {
  stop();
  // Comes after stop(), so that state left by the host's own shutdown is cleared too.
  resetProcessState();
  fakes_.reset();
}

bool World::start() {
  stop();
  // Must be sampled before the host installs its backends. A slot where the test has put its own
  // fake reads false here, and restore() then skips it.
  fakesBeforeStart_ = fakes_->inPlace();
  std::string error;
  host_ = host::Host::start(options, &error);
  if (!host_ || !host_->extension()) {
    ADD_FAILURE() << "the host cannot start: " << error;
    host_.reset();
    // No host remains, so null options put back every sampled fake, even the audio one.
    fakes_->restore(fakesBeforeStart_, nullptr);
    return false;
  }
  // Passing the options leaves the host's backend where they picked it: audio always stays, cloud
  // only when it is not "none".
  fakes_->restore(fakesBeforeStart_, &options);
  object_ = host_->extension()->createContext("object");
  statics_ = host_->extension()->createContext("static");
  if (!object_ || !statics_) {
    ADD_FAILURE() << "the extension made no object or static context";
    return false;
  }
  return true;
}

void World::stop() {
  object_ = nullptr;
  statics_ = nullptr;
  // Makes stop() harmless before start() or when repeated; the fakes are not restored a second
  // time.
  if (!host_) return;
  host_.reset();
  fakes_->restore(fakesBeforeStart_, nullptr);  // a host gives back what its options picked
}

std::unique_ptr<World> World::started(const Stage& stage) {
  auto w = std::make_unique<World>();
  w->options.windowWidth = stage.width;
  w->options.windowHeight = stage.height;
  w->options.gl = stage.gl;
  w->options.bundleId = stage.bundleId;
  if (!w->start()) return nullptr;
  // start() succeeds without a GL context, so a stage that asked for one is checked here.
  // Returning null destroys the world, which also stops its host.
  if (stage.gl != host::GlMode::None && !w->gl()) {
    ADD_FAILURE() << "no headless OpenGL ES context";
    return nullptr;
  }
  if (stage.initialise) {
    w->call("icInitialise");
    if (!w->controller()) {
      ADD_FAILURE() << "\"icInitialise\" made no controller";
      return nullptr;
    }
  }
  return w;
}

gl::GlContext* World::gl() { return host_ ? host_->gl() : nullptr; }

ValuePtr World::call(const std::string& name, const std::vector<ValuePtr>& args) {
  // An empty optional means there is no context or no such function, unlike a function that ran
  // and answered null.
  std::optional<ValuePtr> r = object_ ? object_->call(name, args) : std::nullopt;
  if (!r) {
    ADD_FAILURE() << "the object table has no \"" << name << "\" (or the host is not started)";
    return Value::makeNull();
  }
  return *r;
}

ValuePtr World::callStatic(const std::string& name, const std::vector<ValuePtr>& args) {
  std::optional<ValuePtr> r = statics_ ? statics_->call(name, args) : std::nullopt;
  if (!r) {
    ADD_FAILURE() << "the static table has no \"" << name << "\" (or the host is not started)";
    return Value::makeNull();
  }
  return *r;
}

bool World::callBool(const std::string& name, const std::vector<ValuePtr>& args) {
  ValuePtr r = call(name, args);
  std::optional<bool> b = r ? r->boolean() : std::nullopt;
  if (!b) ADD_FAILURE() << "\"" << name << "\" answered no Boolean";
  // A non-Boolean answer becomes false, but the failure is already recorded, so a test expecting
  // false cannot pass by accident.
  return b.value_or(false);
}

BinkController* World::initialise() {
  // EXPECT lets the call go on after a failure, so the returned controller may be null.
  EXPECT_EQ(literal(call("icInitialise")), "true");
  return controller();
}

BinkController* World::controller() { return object_ ? vzext::controllerOf(object_->handle()) : nullptr; }

std::vector<uint8_t> World::drawAndRead() {
  // Needs a started host with GL. The stage is bound before the clear so that the clear lands on
  // it; a 64x36 stage reads back 64 * 36 * 4 = 9216 bytes.
  gl()->bindStage();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  call("draw");
  return gl()->readPixels();
}

void World::addFile(const std::string& relativePath, std::string_view content) {
  EXPECT_TRUE(writeFile(bundle_ / relativePath, content)) << relativePath;
}

void World::addFile(const std::string& relativePath, const std::vector<uint8_t>& bytes) {
  EXPECT_TRUE(writeFile(bundle_ / relativePath, bytes)) << relativePath;
}

}  // namespace vz::test
