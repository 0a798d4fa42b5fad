// A host world for the extension's tests: a fresh temporary directory with a
// bundle and a user-defaults file, the host started on it with the extension
// loaded through its loader, and one object and one static context.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/value.h"

class BinkController;

namespace vzt {

using vz::host::Value;
using vz::host::ValuePtr;

inline ValuePtr S(std::string s) { return Value::makeString(std::move(s)); }
inline ValuePtr N(double d) { return Value::makeNumber(d); }
inline ValuePtr B(bool b) { return Value::makeBoolean(b); }
inline ValuePtr Null() { return Value::makeNull(); }

// A result as a typed literal: null, true, 3, 0.5, "text", bytes:N, bitmap:WxH, {h:..,w:..}.
std::string literal(const ValuePtr& value);

class ExtensionWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the host with `options` (set bundle id, window, ... before).
  void start();
  // Stops the host: finalizes the contexts and the extension.
  void stop();

  ValuePtr callObject(const std::string& name, const std::vector<ValuePtr>& args = {});
  ValuePtr callStatic(const std::string& name, const std::vector<ValuePtr>& args = {});
  // "icInitialise", expected to succeed; returns the object context's controller.
  BinkController* initialise();
  BinkController* controller();

  // Writes a file below the bundle directory (folders made as needed).
  void bundleFile(const std::string& relative, const std::string& content = "x");
  std::filesystem::path defaultsPath() const { return dir_ / "prefs.plist"; }

  std::filesystem::path dir_;
  std::filesystem::path bundle_;
  vz::host::HostOptions options;
  std::unique_ptr<vz::host::Host> host;
  vz::host::Context* object = nullptr;
  vz::host::Context* statics = nullptr;
};

}  // namespace vzt
