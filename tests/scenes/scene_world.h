// The world a scene test runs in: the real host (key window with the runtime's
// views, optional headless GL stage, a temporary bundle) with the real
// extension loaded through the loader, one object context after
// "icInitialise", and the controller behind it for inspecting state.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/VuvaZIVFunctions.h"
#include "host/gl/gl_context.h"
#include "host/host.h"
#include "host/value.h"
#include "tests/support/temp_dir.h"
#include "tools/binkenc/binkenc.h"

namespace vz::test {

using vz::testing::TempDir;

using host::Value;
using host::ValuePtr;

class SceneWorld {
 public:
  struct Options {
    int width = 64, height = 36;  // key window and stage, in points = pixels
    host::GlMode gl = host::GlMode::Headless;
    bool initialise = true;       // call "icInitialise"
    std::string bundleId = "com.example.scenes";
  };

  // nullptr (with a gtest failure) when the host or the context cannot be made.
  static std::unique_ptr<SceneWorld> make(const Options& options);
  static std::unique_ptr<SceneWorld> make() { return make(Options{}); }
  ~SceneWorld();

  host::Host& host() { return *host_; }
  host::Context& context() { return *context_; }
  BinkController* controller() { return vzext::controllerOf(context_->handle()); }
  gl::GlContext* gl() { return host_->gl(); }
  const std::filesystem::path& bundle() const { return dir_.path(); }

  // Calls a function of the object table; fails the test when it is missing.
  ValuePtr call(const std::string& name, const std::vector<ValuePtr>& args = {});
  bool callBool(const std::string& name, const std::vector<ValuePtr>& args = {});
  bool loadVideo(const std::string& name) { return callBool("loadVideo", {str(name), str("")}); }
  bool loadDualVideo(const std::string& name) { return callBool("loadDualVideo", {str(name), str("")}); }
  bool nextFrame() { return callBool("nextFrame"); }
  void setdraw(double x0, double y0, double x1, double y1) {
    call("setdraw", {num(x0), num(y0), num(x1), num(y1)});
  }

  // Files in the bundle: a data asset Assets/<name>, or a resource <relative path>.
  void addAsset(const std::string& name, const std::vector<uint8_t>& bytes);
  void addFile(const std::string& relativePath, const std::vector<uint8_t>& bytes);

  // The stage cleared to black, "draw", and the pixels read back (RGBA rows, top first).
  std::vector<uint8_t> drawAndRead();

  static ValuePtr str(const std::string& s) { return Value::makeString(s); }
  static ValuePtr num(double d) { return Value::makeNumber(d); }

 private:
  SceneWorld() = default;
  TempDir dir_;
  std::unique_ptr<host::Host> host_;
  host::Context* context_ = nullptr;
};

// An encoded clip of flat frames, one (Y, Cb, Cr) per frame.
struct Flat {
  uint8_t y, cb, cr;
};
binkenc::Result flatClip(uint32_t width, uint32_t height, const std::vector<Flat>& frames, uint32_t videoFlags = 0);

// Studio-range BT.601 RGB of a YCbCr sample, 0..255, clamped.
std::array<int, 3> studioRgb(int y, int cb, int cr);

// Pixel (x, y) of RGBA rows of `width`.
inline std::array<int, 3> rgbAt(const std::vector<uint8_t>& rgba, int width, int x, int y) {
  const uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
  return {p[0], p[1], p[2]};
}

// Every channel of (x, y) within tol of want.
::testing::AssertionResult pixelNear(const std::vector<uint8_t>& rgba, int width, int x, int y,
                                     std::array<int, 3> want, int tol);

}  // namespace vz::test
