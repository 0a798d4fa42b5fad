// The one world the host and extension tests run in: a temporary folder with
// an application bundle (bundle(), with Assets/) and a user-defaults file
// (defaultsPath()), the recording fakes of the services in `Fakes` installed,
// every process-wide singleton back at its start state, and, after start(),
// the real host on that bundle with the real extension loaded through the
// loader, one "object" and one "static" context.
//
// Thread: the test's (the main thread). One World at a time.
//
// Construction resets the process's state and installs the fakes; destruction
// stops the host, resets the state again and removes the fakes (the platform's
// own backends come back), so nothing carries over from one test to the next.
//
// Adding a service's fake: one member line in `Fakes` below, after the others,
//        Installed<net::RecordingService, &net::setService, &net::service> reachability{slots_};
// naming the fake, the service's setter and its accessor (every service has
// the same pair over one slot, platform/service_slot.h); a fourth argument
// may name a predicate on the host's options that says when they ask for the
// platform's backend instead (audioPicked, cloudPicked below). Tests reach it
// as world.fakes().reachability (->, * and a Fake& reach the fake). A fake in
// place before start() is put back over what the host installs (unless its
// options asked for the host's) and after stop(); a test's own fake is left
// alone. The host always installs its own games service, photo library,
// screen recorder and (with a pack server) chapter service, so those have no
// fake here: a test that wants one installs it with the setter after start().
// A process-wide singleton with state: one line in resetProcessState()
// (tests/support/world.cpp).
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
#include "platform/net/reachability.h"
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

// One fake's place: whether the service holds it now, and putting it back.
struct FakeSlot {
  std::function<bool()> inPlace;
  std::function<void()> install;
  bool (*hostPicks)(const host::HostOptions&);  // the options ask for the host's own backend
};
using FakeSlots = std::vector<FakeSlot>;

// The host changes the audio output only where --audio picks one, or to put
// the screen recorder's tap in front of it (which must stay): never put back.
inline bool audioPicked(const host::HostOptions&) { return true; }
inline bool cloudPicked(const host::HostOptions& o) { return o.cloud != "none"; }

// A fake installed with Set(fake) for as long as it lives; Set(nullptr) (the
// service's default) afterwards. Now() answers what the service holds now;
// Picks (may be null) says when the host's options ask for the platform's
// backend.
template <class Fake, auto Set, auto Now, bool (*Picks)(const host::HostOptions&) = nullptr>
struct Installed {
  explicit Installed(FakeSlots& slots) {
    slots.push_back({[this] { return Now().get() == fake.get(); }, [this] { Set(fake); }, Picks});
    slots.back().install();
  }
  ~Installed() { Set(nullptr); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
  Fake* operator->() const { return fake.get(); }
  Fake& operator*() const { return *fake; }
  operator Fake&() const { return *fake; }  // `RecordingOutput& out = world.fakes().audio;`
  const std::shared_ptr<Fake> fake = std::make_shared<Fake>();
};

// The services' recording fakes, one line each (see the top of this file).
// On-demand resources have none here: without a pack server the device has
// no service (and the chapter loader stays off), so tests that want one
// install odr::RecordingService themselves.
class Fakes {
 public:
  // Which fakes the services hold now.
  std::vector<bool> inPlace() const {
    std::vector<bool> in;
    for (const auto& s : slots_) in.push_back(s.inPlace());
    return in;
  }
  // Puts back each fake that was in place, except where `options` (when
  // given) asked the host for the platform's backend.
  void restore(const std::vector<bool>& wasInPlace, const host::HostOptions* options) {
    for (size_t i = 0; i < slots_.size() && i < wasInPlace.size(); ++i) {
      const FakeSlot& s = slots_[i];
      if (!wasInPlace[i] || (options && s.hostPicks && s.hostPicks(*options))) continue;
      if (!s.inPlace()) s.install();
    }
  }

 private:
  FakeSlots slots_;  // first: the fakes below add to it

 public:
  // Plays nothing until told (play, playInstantly); --audio picks the host's
  // (and the recorder's tap goes in front of it).
  Installed<audio::RecordingOutput, &audio::setOutput, &audio::output, &audioPicked> audio{slots_};
  // A cloud account in memory; a --cloud location other than "none" picks the host's.
  Installed<cloud::RecordingKVStore, &cloud::setDefaultStore, &cloud::installedStore, &cloudPicked> cloud{slots_};
  // Reachable until told otherwise.
  Installed<net::RecordingService, &net::setService, &net::service> reachability{slots_};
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
  // a 160 × 90 window, no GL, cloud "none" so that the fake stands in, the
  // achievements file, pictures and recordings in the test's folder), so
  // nothing comes from the machine and nothing lands in the user's folders.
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
    std::string bundleId = "com.quorvantix.vuvaziv";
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
  std::vector<bool> fakesBeforeStart_;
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
