/*
 * Builds a temporary bundle, starts a host on it and drives one object context by function name.
 * Tests write clips into the bundle, call table functions through call(), and compare pixels from
 * drawAndRead() with colours computed by studioRgb(). Setup and lookup problems are recorded as
 * gtest failures here, so callers need only stop on a null world.
 */
#include "tests/scenes/scene_world.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <cstdlib>

namespace vz::test {

std::unique_ptr<SceneWorld> SceneWorld::make(const Options& options) {
  // The constructor is private, so std::make_unique could not reach it. Each early return below
  // destroys the partly built world, its directory included.
  std::unique_ptr<SceneWorld> w(new SceneWorld);
  std::filesystem::create_directories(w->dir_.path() / "Assets");
  host::HostOptions ho;
  ho.extensionPath = VZ_EXTENSION_LIB;
  ho.bundleDir = w->dir_.path().string();
  ho.bundleId = options.bundleId;
  ho.windowWidth = options.width;
  ho.windowHeight = options.height;
  ho.gl = options.gl;
  std::string error;
  w->host_ = host::Host::start(ho, &error);
  if (!w->host_) {
    ADD_FAILURE() << "the host cannot start: " << error;
    return nullptr;
  }
  // A missing GL context is an error only when one was asked for; with GlMode::None, gl() may be
  // null and drawAndRead() must not be used.
  if (options.gl != host::GlMode::None && !w->host_->gl()) {
    ADD_FAILURE() << "no headless OpenGL ES context";
    return nullptr;
  }
  w->context_ = w->host_->extension()->createContext("object");
  if (!w->context_) {
    ADD_FAILURE() << "no object context";
    return nullptr;
  }
  if (options.initialise) {
    w->call("icInitialise");
    if (!w->controller()) {
      ADD_FAILURE() << "\"icInitialise\" made no controller";
      return nullptr;
    }
  }
  return w;
}

// Destroys the host while its bundle directory still exists. context_ is a plain pointer and is
// not deleted here.
SceneWorld::~SceneWorld() { host_.reset(); }

// An empty optional means the name is not in the table; the caller then gets a null Value, not a
// null pointer, and the test carries on, marked failed.
ValuePtr SceneWorld::call(const std::string& name, const std::vector<ValuePtr>& args) {
  std::optional<ValuePtr> r = context_->call(name, args);
  if (!r) {
    ADD_FAILURE() << "the object table has no \"" << name << "\"";
    return Value::makeNull();
  }
  return *r;
}

bool SceneWorld::callBool(const std::string& name, const std::vector<ValuePtr>& args) {
  ValuePtr r = call(name, args);
  // A null pointer and a non-Boolean value both end as false with a failure recorded, so a test
  // expecting false cannot pass by accident.
  std::optional<bool> b = r ? r->boolean() : std::nullopt;
  if (!b) ADD_FAILURE() << "\"" << name << "\" answered no Boolean";
  return b.value_or(false);
}

void SceneWorld::addAsset(const std::string& name, const std::vector<uint8_t>& bytes) {
  addFile("Assets/" + name, bytes);
}

void SceneWorld::addFile(const std::string& relativePath, const std::vector<uint8_t>& bytes) {
  std::filesystem::path p = dir_.path() / relativePath;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A fatal assertion returns from this function only; the calling test runs on unless it checks
  // for the failure.
  ASSERT_TRUE(out.good()) << p;
}

std::vector<uint8_t> SceneWorld::drawAndRead() {
  // The stage is bound first so that the clear and the draw both land on it. Pixels that "draw"
  // leaves untouched read as opaque black.
  gl()->bindStage();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  call("draw");
  return gl()->readPixels();
}

binkenc::Result flatClip(uint32_t width, uint32_t height, const std::vector<Flat>& frames, uint32_t videoFlags) {
  binkenc::Options o;
  o.width = width;
  o.height = height;
  o.fpsNum = 25;
  o.videoFlags = videoFlags;
  std::vector<binkenc::Frame> in;
  for (const Flat& f : frames) in.push_back(binkenc::makeFrame(width, height, false, f.y, f.cb, f.cr));
  binkenc::Result r = binkenc::encode(o, in);
  EXPECT_TRUE(r.ok) << r.error;
  return r;
}

std::array<int, 3> studioRgb(int y, int cb, int cr) {
  double yy = 1.164383 * (y - 16);
  auto clamp = [](double v) { return int(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); };
  return {clamp(yy + 1.596027 * (cr - 128)), clamp(yy - 0.391762 * (cb - 128) - 0.812968 * (cr - 128)),
          clamp(yy + 2.017232 * (cb - 128))};
}

::testing::AssertionResult pixelNear(const std::vector<uint8_t>& rgba, int width, int x, int y,
                                     std::array<int, 3> want, int tol) {
  std::array<int, 3> got = rgbAt(rgba, width, x, y);
  for (int c = 0; c < 3; ++c) {
    if (std::abs(got[c] - want[c]) > tol)
      return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is (" << got[0] << "," << got[1] << ","
                                           << got[2] << "), want (" << want[0] << "," << want[1] << "," << want[2]
                                           << ") within " << tol;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vz::test
