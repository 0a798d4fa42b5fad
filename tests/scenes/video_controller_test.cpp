// The video controller through the function table as the host receives it:
// its state table, failure table, texture-set reuse, dual video, stepping and
// seeking, with real decoding and real GL read-back on a small stage.
#include <gtest/gtest.h>

#include <cfloat>

#include "platform/audio/audio_output.h"
#include "platform/log.h"
#include "tests/scenes/scene_helpers.h"
#include "tests/support/files.h"

namespace vz::test {
namespace {

constexpr int kW = 64, kH = 36;  // stage = clip size: one texel per pixel

// Distinct, saturated but legal colours.
constexpr Flat kRed{81, 90, 240}, kGreen{145, 54, 34}, kBlue{41, 240, 110}, kGrey{128, 128, 128},
    kYellow{210, 16, 146};

std::array<int, 3> rgbOf(Flat f) { return studioRgb(f.y, f.cb, f.cr); }

// The colour of the stage's centre after "draw" (rect 0,0,1,1).
::testing::AssertionResult shows(World& w, Flat f) {
  std::vector<uint8_t> px = w.drawAndRead();
  return pixelNear(px, kW, kW / 2, kH / 2, rgbOf(f), 3);
}

size_t countPrefix(const LogCapture& log, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& l : log.lines()) n += l.rfind(prefix, 0) == 0;
  return n;
}

class VideoControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = World::started();
    ASSERT_TRUE(world_);
    c_ = world_->controller();
  }
  void initBink() { world_->call("initBink"); }
  void addClip(const std::string& name, const std::vector<Flat>& frames, uint32_t w = kW, uint32_t h = kH,
               uint32_t flags = 0) {
    world_->addAsset(name, flatClip(w, h, frames, flags).bytes);
  }

  std::unique_ptr<World> world_;
  BinkController* c_ = nullptr;
};

TEST_F(VideoControllerTest, OpenBeforeInitBinkIsDelayedAndHappensInInitBink) {
  addClip("scene", {kRed, kGreen});
  LogCapture log;
  EXPECT_TRUE(world_->loadVideo("scene"));
  EXPECT_TRUE(log.contains("[Bink ObjC] Delaying video open."));
  EXPECT_EQ(c_->video().Bink(), nullptr);
  EXPECT_EQ(c_->video().loadedStage(), 0);
  EXPECT_FALSE(world_->nextFrame());

  initBink();
  EXPECT_NE(c_->video().Bink(), nullptr);
  EXPECT_EQ(c_->video().loadedStage(), 3);
  EXPECT_FALSE(c_->video().nextLoadVideo().has_value());
  EXPECT_FALSE(c_->video().nextLoadDir().has_value());
  world_->setdraw(0, 0, 1, 1);
  ASSERT_TRUE(world_->nextFrame());
  EXPECT_TRUE(shows(*world_, kRed));
}

TEST_F(VideoControllerTest, FirstOpenLogsOneGotoFailureThenNextFrameShowsFrameOne) {
  addClip("a", {kRed, kGreen, kBlue});
  addClip("b", {kYellow, kGrey});
  initBink();
  EXPECT_EQ(c_->video().loadedStage(), 1);
  world_->setdraw(0, 0, 1, 1);
  {
    LogCapture log;
    EXPECT_TRUE(world_->loadVideo("a"));
    EXPECT_EQ(countPrefix(log, "[Bink Cpp] goto failed, Bink:"), 1u);
    std::vector<std::string> lines = log.lines();
    auto it = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("[Bink Cpp] goto failed", 0) == 0; });
    ASSERT_NE(it, lines.end());
    EXPECT_TRUE(it->size() > 9 && it->compare(it->size() - 9, 9, " loaded:1") == 0) << *it;
  }
  EXPECT_EQ(c_->video().loadedStage(), 3);
  EXPECT_TRUE(shows(*world_, Flat{0, 128, 128}));  // nothing uploaded yet: the textures' black
  ASSERT_TRUE(world_->nextFrame());
  EXPECT_TRUE(shows(*world_, kRed));
  ASSERT_TRUE(world_->nextFrame());
  EXPECT_TRUE(shows(*world_, kGreen));

  // A later open: the stage is 3, the seek succeeds and frame 1 is on the textures at once.
  LogCapture log;
  EXPECT_TRUE(world_->loadVideo("b"));
  EXPECT_EQ(countPrefix(log, "[Bink Cpp] goto failed"), 0u);
  EXPECT_TRUE(shows(*world_, kYellow));
}

TEST_F(VideoControllerTest, NextFrameLoopsAndGotoFrameClampsToTheVideo) {
  addClip("abc", {kRed, kGreen, kBlue});
  initBink();
  world_->setdraw(0, 0, 1, 1);
  ASSERT_TRUE(world_->loadVideo("abc"));
  EXPECT_EQ(world_->call("getTotalFrames")->int32(), 3);
  for (Flat f : {kRed, kGreen, kBlue, kRed, kGreen}) {
    ASSERT_TRUE(world_->nextFrame());
    EXPECT_TRUE(shows(*world_, f));
  }
  struct Case {
    int goTo;
    Flat then;
  } cases[] = {{0, kRed},       // back to the start: repositions
               {99, kBlue},     // past the end: the last frame, decoded forward
               {2, kGreen},     // forward by one
               {-5, kBlue}};    // reaches the decoder as a huge unsigned number: the last frame
  for (const Case& k : cases) {
    EXPECT_TRUE(world_->callBool("gotoFrame", {N(k.goTo)})) << k.goTo;
    ASSERT_TRUE(world_->nextFrame());
    EXPECT_TRUE(shows(*world_, k.then)) << "after gotoFrame " << k.goTo;
  }
}

// The scene plays from a mapping of its file. A file replaced the way the
// bundle's files are (a new file renamed over the old one) leaves the playing
// scene on the old bytes to its end and loops; the next open finds the new file.
TEST_F(VideoControllerTest, SceneWhoseFileIsReplacedByRenamePlaysOn) {
  addClip("scene", {kRed, kGreen, kBlue});
  initBink();
  world_->setdraw(0, 0, 1, 1);
  ASSERT_TRUE(world_->loadVideo("scene"));
  ASSERT_TRUE(world_->nextFrame());
  EXPECT_TRUE(shows(*world_, kRed));

  const std::filesystem::path assets = world_->bundle() / "Assets";
  const std::vector<uint8_t> next = flatClip(kW, kH, {kYellow, kGrey}).bytes;
  ASSERT_TRUE(writeFile(assets / "scene.download", next));
  std::filesystem::rename(assets / "scene.download", assets / "scene");

  for (Flat f : {kGreen, kBlue, kRed, kGreen}) {
    ASSERT_TRUE(world_->nextFrame());
    EXPECT_TRUE(shows(*world_, f));
  }
  ASSERT_TRUE(world_->loadVideo("scene"));
  EXPECT_EQ(world_->call("getTotalFrames")->int32(), 2);
  EXPECT_TRUE(shows(*world_, kYellow));
}

TEST_F(VideoControllerTest, FailedOpensReportAndLeaveNoVideo) {
  addClip("good", {kRed, kGreen});
  std::vector<uint8_t> good = flatClip(kW, kH, {kRed, kGreen}).bytes;
  world_->addAsset("junk", std::vector<uint8_t>(4096, 0x5a));
  world_->addAsset("truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
  world_->addFile("dual.bik", good);
  initBink();

  struct Case {
    const char* name;
    bool result;
    const char* log;
  } cases[] = {
      {"absent", true, "[Bink ObjC] Opening bik: absent found 0, bytes: 0"},
      {"junk", false,
       "[Bink ObjC] Failed to open Bink file - check to make sure you have a bink in the target membership."},
      {"truncated", false,
       "[Bink ObjC] Failed to open Bink file - check to make sure you have a bink in the target membership."},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(world_->loadVideo("good"));
    ASSERT_TRUE(world_->loadDualVideo("dual"));
    world_->call("toggleDual", {N(1)});
    LogCapture log;
    EXPECT_EQ(world_->loadVideo(k.name), k.result) << k.name;
    EXPECT_TRUE(log.contains(k.log)) << k.name;
    EXPECT_EQ(c_->video().Bink(), nullptr) << k.name;
    // Every primary open drops the dual video, even one that fails.
    EXPECT_EQ(c_->video().Bink2(), nullptr) << k.name;
    EXPECT_FALSE(c_->video().TextureSet2IsLoaded()) << k.name;
    EXPECT_EQ(c_->video().dualVideoOn(), 0) << k.name;
    EXPECT_EQ(c_->video().loadedStage(), 3) << k.name;  // a failed open does not lower the stage
    EXPECT_FALSE(world_->nextFrame()) << k.name;
    log.clear();
    EXPECT_FALSE(world_->callBool("gotoFrame", {N(1)}));
    EXPECT_TRUE(log.contains("[Bink Cpp] goto failed, Bink:0 loaded:3")) << k.name;
  }
  // A missing dual file fails with the open message.
  LogCapture log;
  EXPECT_FALSE(world_->loadDualVideo("nodual"));
  EXPECT_TRUE(log.contains("[Bink ObjC] Opening bik: nodual in "));
  EXPECT_TRUE(log.contains(
      "[Bink ObjC] Failed to open Bink file - check to make sure you have a bink in the target membership."));
}

TEST_F(VideoControllerTest, ShadersThatCannotBeBuiltKeepTheStageAtZero) {
  world_.reset();
  World::Stage noGl;
  noGl.gl = host::GlMode::None;
  world_ = World::started(noGl);
  ASSERT_TRUE(world_);
  BinkController* c = world_->controller();
  LogCapture log;
  world_->call("initBink");
  EXPECT_TRUE(log.contains("[Bink ObjC] Failed to initialize opengl shaders."));
  EXPECT_EQ(c->video().loadedStage(), 0);
  EXPECT_EQ(c->initBink(), 1);  // tried again, fails again
}

TEST_F(VideoControllerTest, SecondInitBinkChangesNothing) {
  addClip("a", {kRed});
  initBink();
  ASSERT_TRUE(world_->loadVideo("a"));
  const BINK* before = c_->video().Bink();
  EXPECT_EQ(c_->initBink(), 1);
  EXPECT_EQ(c_->video().Bink(), before);
  EXPECT_EQ(c_->video().loadedStage(), 3);
}

TEST_F(VideoControllerTest, TexturesAreReusedOnlyForTheSameSizeAndFlags) {
  initBink();
  struct Case {
    const char* name;
    uint32_t w, h, flags;
    bool recreated;
  } cases[] = {
      {"first", kW, kH, 0, true},          {"same", kW, kH, 0, false},
      {"narrower", 48, kH, 0, true},       {"narrower-again", 48, kH, 0, false},
      {"full-range", 48, kH, 0x10, true},
  };
  for (const Case& k : cases) addClip(k.name, {kGrey, kRed}, k.w, k.h, k.flags);
  uintptr_t lastY = 0;
  for (const Case& k : cases) {
    LogCapture log;
    ASSERT_TRUE(world_->loadVideo(k.name)) << k.name;
    EXPECT_EQ(log.count("[Bink ObjC] Creaing new Bink Textures."), k.recreated ? 1u : 0u) << k.name;
    bool replaced = k.recreated && lastY != 0;
    EXPECT_EQ(log.count("[Bink ObjC] Current Textures set up differently."), replaced ? 1u : 0u) << k.name;
    EXPECT_TRUE(c_->video().TextureSetIsLoaded());
    if (!k.recreated) {
      EXPECT_EQ(c_->video().TextureSet().Ytexture, lastY) << k.name;
    }
    EXPECT_EQ(Bink_texture_word(&c_->video().TextureSet(), BINK_TEX_WORD_WIDTH), k.w);
    lastY = c_->video().TextureSet().Ytexture;
  }
}

TEST_F(VideoControllerTest, DualVideoStepsInLockstepAndIsDrawnOnlyWithToggleOne) {
  addClip("main", {kRed, kGreen, kBlue});
  world_->addFile("video/side.bik", flatClip(kW, kH, {kYellow, kGrey}).bytes);
  initBink();
  world_->setdraw(0, 0, 1, 1);
  ASSERT_TRUE(world_->loadVideo("main"));
  ASSERT_TRUE(world_->callBool("loadDualVideo", {S("side"), S("video")}));
  EXPECT_NE(c_->video().Bink2(), nullptr);
  EXPECT_TRUE(c_->video().TextureSet2IsLoaded());

  ASSERT_TRUE(world_->nextFrame());
  EXPECT_TRUE(shows(*world_, kRed));  // dualVideoOn 0
  for (int other : {0, 2, -1}) {
    world_->call("toggleDual", {N(other)});
    EXPECT_TRUE(shows(*world_, kRed)) << other;
  }
  world_->call("toggleDual", {N(1)});
  EXPECT_TRUE(shows(*world_, kYellow));
  ASSERT_TRUE(world_->nextFrame());
  EXPECT_TRUE(shows(*world_, kGrey));
  ASSERT_TRUE(world_->nextFrame());
  EXPECT_TRUE(shows(*world_, kYellow));  // the two-frame dual video loops on its own

  // A primary open drops the dual video: toggle 1 then shows the primary.
  LogCapture log;
  ASSERT_TRUE(world_->loadVideo("main"));
  EXPECT_TRUE(log.contains("[Bink ObjC] Current Textures set up differently."));
  EXPECT_EQ(c_->video().Bink2(), nullptr);
  EXPECT_EQ(c_->video().dualVideoOn(), 0);
  world_->call("toggleDual", {N(1)});
  EXPECT_TRUE(shows(*world_, kRed));

  // Its textures were deleted with it: the same-size dual video gets new ones.
  log.clear();
  ASSERT_TRUE(world_->callBool("loadDualVideo", {S("side"), S("video")}));
  EXPECT_EQ(log.count("[Bink ObjC] Creaing new Bink Textures."), 1u);
  EXPECT_EQ(log.count("[Bink ObjC] Current Textures set up differently."), 0u);
  ASSERT_TRUE(world_->nextFrame());
  EXPECT_TRUE(shows(*world_, kYellow));
}

TEST_F(VideoControllerTest, DecodedPictureIsDrawnUprightWithItsColours) {
  // Four quadrants of 8x8-aligned blocks: top left red, top right green,
  // bottom left blue, bottom right yellow.
  binkenc::Frame f = binkenc::makeFrame(kW, kH, false);
  Flat quad[4] = {kRed, kGreen, kBlue, kYellow};
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) f.y.at(x, y) = quad[(y >= 16) * 2 + (x >= 32)].y;
  for (uint32_t y = 0; y < kH / 2; ++y)
    for (uint32_t x = 0; x < kW / 2; ++x) {
      f.cb.at(x, y) = quad[(y >= 8) * 2 + (x >= 16)].cb;
      f.cr.at(x, y) = quad[(y >= 8) * 2 + (x >= 16)].cr;
    }
  binkenc::Options o;
  o.width = kW;
  o.height = kH;
  binkenc::Result r = binkenc::encode(o, {f});
  ASSERT_TRUE(r.ok) << r.error;
  world_->addAsset("quads", r.bytes);
  initBink();
  world_->setdraw(0, 0, 1, 1);
  ASSERT_TRUE(world_->loadVideo("quads"));
  ASSERT_TRUE(world_->nextFrame());
  std::vector<uint8_t> px = world_->drawAndRead();
  const binkenc::Frame& d = r.decoded[0];
  struct Probe {
    int x, y;
  } probes[] = {{8, 4}, {56, 4}, {8, 30}, {56, 30}, {0, 0}, {63, 35}};
  for (Probe p : probes) {
    std::array<int, 3> want = studioRgb(d.y.at(p.x, p.y), d.cb.at(p.x / 2, p.y / 2), d.cr.at(p.x / 2, p.y / 2));
    EXPECT_TRUE(pixelNear(px, kW, p.x, p.y, want, 3));
  }
}

TEST_F(VideoControllerTest, DebugDumpListsThePlaneSets) {
  addClip("a", {kRed, kGreen});
  initBink();
  ASSERT_TRUE(world_->loadVideo("a"));
  LogCapture log;
  c_->_debugCheckBuffers();
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u + 2 * 5);
  EXPECT_EQ(lines[0].rfind("buffer frames: 2, ->FrameNum:", 0), 0u);
  EXPECT_EQ(lines[1], "Frame 1 ...0");
  EXPECT_EQ(lines[2].rfind("YPlane->Buffer, 0x", 0), 0u);
  EXPECT_EQ(lines[3].rfind("cRBuffer->Buffer, 0x", 0), 0u);
  EXPECT_EQ(lines[4].rfind("cBBuffer->Buffer, 0x", 0), 0u);
  EXPECT_EQ(lines[5], "APlane not Allocated");
  EXPECT_EQ(lines[6], "Frame 1 ...1");
}

TEST_F(VideoControllerTest, VideoSuffixResetsChapterPriorities) {
  LogCapture log;
  world_->call("setVideoSuffix", {S("_ipad")});
  EXPECT_TRUE(log.contains("[Bink ObjC] Setting instance Suffix"));
  EXPECT_TRUE(log.contains("_ipad"));
  for (int chapter = 1; chapter <= 18; ++chapter)
    EXPECT_EQ(c_->chapters().chapterPriorities().at(std::to_string(chapter)), double(0.3f)) << chapter;
}

}  // namespace
}  // namespace vz::test

namespace vz::test {
namespace {

// The controller goes with its context; a decode in flight must not outlive
// the handle's owner (it writes into the controller's texture set and reads
// the data asset's memory), so the handles are closed with it, sound included.
TEST(VideoControllerLifetime, FinalizingTheContextClosesBothVideosMidDecode) {
  {
    auto w = World::started();
    ASSERT_TRUE(w);
    audio::RecordingOutput& out = w->fakes().audio;
    out.playInstantly = true;
    binkenc::Options o;
    o.width = kW;
    o.height = kH;
    binkenc::SoundTrack tone;
    tone.toneHz = 440;
    o.tracks = {tone};
    binkenc::Result r = binkenc::encode(o, binkenc::testPattern(kW, kH, 12, false));
    ASSERT_TRUE(r.ok) << r.error;
    w->addAsset("toned", r.bytes);
    w->addFile("toned.bik", r.bytes);
    w->call("initBink");
    ASSERT_TRUE(w->loadVideo("toned"));
    ASSERT_TRUE(w->loadDualVideo("toned"));
    ASSERT_TRUE(w->nextFrame());  // both handles now have a decode in flight
    ASSERT_EQ(out.streamCount(), 2u);
    EXPECT_FALSE(out.record(0).closed);
    w->host()->extension()->destroyContext(w->object());
    for (size_t i = 0; i < out.streamCount(); ++i) EXPECT_TRUE(out.record(i).closed) << "stream " << i;
  }
}

}  // namespace
}  // namespace vz::test
