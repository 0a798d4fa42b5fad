/*
 * Runs the extension in a host process environment made for one test and turns its answers into
 * text that tests can compare. SetUp makes a temporary directory and fills in the options; a test
 * may then change them or add bundle files before it calls start(). That starts the host and
 * creates the object and static contexts, which the call helpers need. TearDown stops the host,
 * resets the shared state and deletes the directory.
 */
#include "tests/extension/extension_world.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "VuvaZIV/ios/VuvaZIVIosExtension/GlobalVars.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/VuvaZIVFunctions.h"
#include "platform/cloud/cloud.h"
#include "platform/ui/application.h"

namespace fs = std::filesystem;

namespace vzt {

// A missing pointer and a Null value give the same text. Byte arrays and bitmaps show only their
// size, so their contents need a check of their own.
std::string literal(const ValuePtr& v) {
  if (!v) return "null";
  switch (v->kind()) {
    case vz::host::Kind::Null:
      return "null";
    case vz::host::Kind::Boolean:
      return *v->boolean() ? "true" : "false";
    case vz::host::Kind::Number: {
      char buf[64];
      // Seventeen significant digits tell any two doubles apart: 5 prints as "5", but 0.1 as
      // "0.10000000000000001".
      std::snprintf(buf, sizeof buf, "%.17g", *v->number());
      return buf;
    }
    case vz::host::Kind::String:
      return "\"" + *v->string() + "\"";
    case vz::host::Kind::ByteArray:
      return "bytes:" + std::to_string(v->byteArray()->bytes.size());
    case vz::host::Kind::BitmapData:
      return "bitmap:" + std::to_string(v->bitmapData()->width) + "x" + std::to_string(v->bitmapData()->height);
    case vz::host::Kind::Object: {
      std::string out = "{";
      for (const auto& [key, value] : v->object()->properties) {
        // Longer than the opening brace means that a property has been written, so a comma is due.
        if (out.size() > 1) out += ",";
        out += key + ":" + literal(value);
      }
      return out + "}";
    }
  }
  return "?";
}

void ExtensionWorld::SetUp() {
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/vz-ext-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  bundle_ = dir_ / "bundle";
  fs::create_directories(bundle_ / "Assets");
  // Every setting of the world is given, so nothing carries over between tests.
  options.extensionPath = VZ_EXTENSION_PATH;
  options.bundleDir = bundle_.string();
  options.bundleId = "com.quorvantix.vuvaziv";
  options.defaultsFile = defaultsPath().string();
  options.language = "en-US";
  options.urlSchemes = std::vector<std::string>{};
  options.windowWidth = 160;
  options.windowHeight = 90;
  options.gl = vz::host::GlMode::None;
  // A cloud folder of the test's own: never the player's.
  options.cloud = (dir_ / "cloud").string();
  GlobalVars::resetForTesting();
}

void ExtensionWorld::TearDown() {
  // The host goes first, while the files it was given still exist.
  stop();
  GlobalVars::resetForTesting();
  vz::cloud::setDefaultStore(nullptr);
  // With an error code, a failed removal does not throw out of the teardown.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void ExtensionWorld::start() {
  std::string error;
  host = vz::host::Host::start(options, &error);
  // A fatal failure returns from start() only, so the calling test carries on unless it checks for
  // itself.
  ASSERT_TRUE(host) << error;
  ASSERT_NE(host->extension(), nullptr);
  object = host->extension()->createContext("object");
  statics = host->extension()->createContext("static");
  ASSERT_NE(object, nullptr);
  ASSERT_NE(statics, nullptr);
}

void ExtensionWorld::stop() {
  // The context pointers are cleared before the host that made them goes away.
  object = nullptr;
  statics = nullptr;
  host.reset();
}

ValuePtr ExtensionWorld::callObject(const std::string& name, const std::vector<ValuePtr>& args) {
  auto result = object->call(name, args);
  // An empty result means that the name is unknown, which is different from a function that
  // returns null. It fails the test, and the caller gets a null pointer.
  EXPECT_TRUE(result.has_value()) << "object context has no function " << name;
  return result.value_or(nullptr);
}

ValuePtr ExtensionWorld::callStatic(const std::string& name, const std::vector<ValuePtr>& args) {
  auto result = statics->call(name, args);
  EXPECT_TRUE(result.has_value()) << "static context has no function " << name;
  return result.value_or(nullptr);
}

BinkController* ExtensionWorld::initialise() {
  EXPECT_EQ(literal(callObject("icInitialise")), "true");
  return controller();
}

// Looks the controller up from the context on each call, so start() must have run first.
BinkController* ExtensionWorld::controller() { return vzext::controllerOf(object->handle()); }

void ExtensionWorld::bundleFile(const std::string& relative, const std::string& content) {
  fs::path path = bundle_ / relative;
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace vzt
