// The one world the host and extension tests run in: a temporary folder with
// an application bundle (bundle(), with Assets/) and a user-defaults file
// (defaultsPath()), every device service's recording fake installed, every
// process-wide singleton back at its start state, and, after start(), the
// real host on that bundle with the real extension loaded through the loader,
// one "object" and one "static" context.
//
// Thread: the test's (the main thread). One World at a time.
//
// Construction resets the process's state and installs the fakes; destruction
// stops the host, resets the state again and removes the fakes (the platform's
// own backends come back), so nothing carries over from one test to the next.
//
// Adding your service:
//  - its fake: one member line in `Fakes` below, after the others,
//        Installed<vz::games::RecordingCenter, &vz::games::setCenter> games{installers_};
//    for a setter that takes a pointer, or SharedInstalled<...> for one that
//    takes a std::shared_ptr (null gives the platform's backend, or none,
//    back). Tests reach it as world.fakes().games. Installed again after the
//    host has started (its options install the platform's backends); removed
//    after the host has stopped, so completions still queued on the fake's
//    workers find it alive.
//  - a process-wide singleton with state: one line in resetProcessState()
//    (tests/support/world.cpp).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/value.h"
#include "platform/audio/audio_output.h"
#include "platform/cloud/cloud.h"
#include "tests/support/temp_dir.h"

class BinkController;

namespace vz::gl {
class GlContext;
}

namespace vz::test {

using host::Value;
using host::ValuePtr;

inline ValuePtr S(std::string s) { return Value::makeString(std::move(s)); }
inline ValuePtr N(double d) { return Value::makeNumber(d); }
inline ValuePtr B(bool b) { return Value::makeBoolean(b); }
inline ValuePtr Null() { return Value::makeNull(); }

// A result as a typed literal: null, true, 3, 0.5, "text", bytes:N, bitmap:WxH, {h:..,w:..}.
std::string literal(const ValuePtr& value);

// How each fake is put in place again (after the host has started).
using Installers = std::vector<std::function<void()>>;

// A fake installed with Setter(this) for as long as it lives; Setter(nullptr)
// afterwards.
template <class Fake, auto Setter>
struct Installed : Fake {
  explicit Installed(Installers& installers) {
    installers.push_back([this] { Setter(static_cast<Fake*>(this)); });
    installers.back()();
  }
  ~Installed() { Setter(nullptr); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
};

// A fake held by a shared pointer, installed with Setter(pointer) for as long
// as it lives; Setter(nullptr) afterwards. Reached with -> and *.
template <class Fake, auto Setter>
struct SharedInstalled {
  explicit SharedInstalled(Installers& installers) {
    installers.push_back([this] { Setter(fake); });
    installers.back()();
  }
  ~SharedInstalled() { Setter(nullptr); }
  SharedInstalled(const SharedInstalled&) = delete;
  SharedInstalled& operator=(const SharedInstalled&) = delete;
  Fake* operator->() const { return fake.get(); }
  Fake& operator*() const { return *fake; }
  const std::shared_ptr<Fake> fake = std::make_shared<Fake>();
};

// Every service's recording fake, one line each (see the top of this file).
class Fakes {
 public:
  // Puts every fake in place again.
  void install() {
    for (auto& i : installers_) i();
  }

 private:
  Installers installers_;  // first: the fakes below add to it

 public:
  Installed<audio::RecordingOutput, &audio::setOutput> audio{installers_};  // plays nothing until told (play, playInstantly)
  SharedInstalled<cloud::RecordingKVStore, &cloud::setDefaultStore> cloud{installers_};
};

// Every process-wide singleton back at its start state: the main queue
// emptied and the host clock at 0, the key window, screen and presentations,
// the standard user defaults (in memory, empty), the main bundle (none), the
// language and URL schemes, the log's copy on standard error (log captures
// are scoped and remove their own sinks), the extension's input flags and
// video timings, the decoder's track selection.
void resetProcessState();

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Set before start(). Every setting is given (extension, bundle and its id
  // "com.quorvantix.vuvaziv", defaults file, language en-US, no URL schemes,
  // a 160 × 90 window, no GL, a cloud folder of the test's own, never the
  // player's), so nothing comes from the machine.
  host::HostOptions options;

  // Starts the host, puts the fakes back in place of the backends its options
  // installed, and makes the two contexts; false (with a test failure) when
  // it cannot.
  bool start();
  // Stops the host: finalizes the contexts and the extension.
  void stop();

  // A world for the scene tests: a small stage with the headless GL and, when
  // asked, "icInitialise" called. Null (with a test failure) when the host,
  // the GL context or the controller cannot be made.
  struct Stage {
    int width = 64, height = 36;  // key window and stage, in points = pixels
    host::GlMode gl = host::GlMode::Headless;
    bool initialise = true;
  };
  static std::unique_ptr<World> started(const Stage& stage);
  static std::unique_ptr<World> started() { return started(Stage{}); }

  host::Host* host() { return host_.get(); }
  host::Context* object() { return object_; }
  host::Context* statics() { return statics_; }
  gl::GlContext* gl();
  Fakes& fakes() { return *fakes_; }

  // Calls a function of the object or the static table; a missing one fails
  // the test and answers null.
  ValuePtr call(const std::string& name, const std::vector<ValuePtr>& args = {});
  ValuePtr callStatic(const std::string& name, const std::vector<ValuePtr>& args = {});
  // A call whose result must be a Boolean.
  bool callBool(const std::string& name, const std::vector<ValuePtr>& args = {});
  // "icInitialise", expected to succeed; the object context's controller.
  BinkController* initialise();
  BinkController* controller();

  bool loadVideo(const std::string& name) { return callBool("loadVideo", {S(name), S("")}); }
  bool loadDualVideo(const std::string& name) { return callBool("loadDualVideo", {S(name), S("")}); }
  bool nextFrame() { return callBool("nextFrame"); }
  void setdraw(double x0, double y0, double x1, double y1) { call("setdraw", {N(x0), N(y0), N(x1), N(y1)}); }
  // The stage cleared to black, "draw", and the pixels read back (RGBA rows, top first).
  std::vector<uint8_t> drawAndRead();

  // Files in the bundle: a resource at a relative path (folders made as
  // needed), or the data asset Assets/<name>.
  void addFile(const std::string& relativePath, std::string_view content = "x");
  void addFile(const std::string& relativePath, const std::vector<uint8_t>& bytes);
  void addAsset(const std::string& name, const std::vector<uint8_t>& bytes) { addFile("Assets/" + name, bytes); }

  const std::filesystem::path& dir() const { return dir_.path(); }
  const std::filesystem::path& bundle() const { return bundle_; }
  std::filesystem::path defaultsPath() const { return dir_ / "prefs.plist"; }

 private:
  TempDir dir_;
  std::filesystem::path bundle_;
  std::unique_ptr<Fakes> fakes_;
  std::unique_ptr<host::Host> host_;
  host::Context* object_ = nullptr;
  host::Context* statics_ = nullptr;
};

// A test with a World of its own, reached as `world`.
class WorldTest : public ::testing::Test {
 protected:
  World world;
};

}  // namespace vz::test
