// Bundle file URLs, data-asset bytes, language, edition, the companion app
// question and the GL clear test.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "host/gl/gl_context.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log.h"
#include "tests/support/world.h"

namespace vz::test {
namespace {

class AssetLookup : public WorldTest {
 protected:
  // The quotes are part of the expected text because literal() prints a string value inside
  // quotes.
  std::string url(const std::string& relative) { return "\"file://" + (world.bundle() / relative).string() + "\""; }
};

// Three kinds of answer are told apart: a file URL when the file exists, null when the arguments
// are well formed but nothing is found, and false when an argument is missing or is not a string.
TEST_F(AssetLookup, AssetUrlFindsBundleFiles) {
  world.addFile("intro.mp4");
  world.addFile("videos/intro.mp4");
  world.addFile("videos/outro.mp4");
  ASSERT_TRUE(world.start());
  struct Case {
    const char* function;
    std::vector<ValuePtr> args;
    std::string expected;
  };
  // "outro" exists only under videos, so the lookup without a directory must not search
  // subfolders. Swapping directory and name gives null, and so does a directory of "..", which
  // would climb out of the bundle.
  const Case cases[] = {
      {"getAssetUrl", {S("intro"), S("mp4")}, url("intro.mp4")},
      {"getAssetUrl", {S("outro"), S("mp4")}, "null"},
      {"getAssetUrl", {S("nothere"), S("mp4")}, "null"},
      {"getAssetUrl", {S("intro"), N(5)}, "false"},
      {"getAssetUrl", {N(5), S("mp4")}, "false"},
      {"getAssetUrl", {S("intro")}, "false"},
      // The directory comes first among the arguments.
      {"getAssetUrlInDir", {S("videos"), S("intro"), S("mp4")}, url("videos/intro.mp4")},
      {"getAssetUrlInDir", {S("videos"), S("outro"), S("mp4")}, url("videos/outro.mp4")},
      {"getAssetUrlInDir", {S("intro"), S("videos"), S("mp4")}, "null"},
      {"getAssetUrlInDir", {S("videos"), S("intro"), B(false)}, "false"},
      {"getAssetUrlInDir", {N(1), S("intro"), S("mp4")}, "false"},
      {"getAssetUrlInDir", {S(".."), S("bundle/intro"), S("mp4")}, "null"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(literal(world.callStatic(k.function, k.args)), k.expected) << k.function << " " << literal(k.args[0]);
  }
}

// Assets larger than any ByteArray (sparse files here) are refused from their
// size alone: the target is left as it was and none of the file is read.
TEST_F(AssetLookup, GetBytesForRefusesAnAssetTooLargeWithoutReadingIt) {
  world.addFile("Assets/huge3GB", "");
  world.addFile("Assets/huge1500MB", "");
  // Growing an empty file sets its length without writing data. The two sizes lie on either side
  // of 2147483647, the largest signed 32-bit number, so the refusal can't rest on overflow alone.
  std::filesystem::resize_file(world.bundle() / "Assets/huge3GB", 3000000000ull);
  std::filesystem::resize_file(world.bundle() / "Assets/huge1500MB", 1500000000ull);
  ASSERT_TRUE(world.start());
  // ru_maxrss is a high-water mark, in KiB on Linux, that doesn't fall when memory is freed. A
  // file read into memory and released again would still show in the difference.
  auto peakKb = [] {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
  };
  // Taken after the world has started, so that the cost of starting is not counted.
  const long before = peakKb();
  vz::LogCapture log;
  const std::vector<uint8_t> kept = {1, 2, 3};
  for (const char* name : {"huge3GB", "huge1500MB"}) {
    ValuePtr target = Value::makeByteArray(kept);
    EXPECT_EQ(literal(world.call("getBytesFor", {S(name), target})), "null");
    EXPECT_EQ(target->byteArray()->bytes, kept) << name;
  }
  EXPECT_TRUE(log.contains("getBytesFor: the ByteArray for huge3GB cannot hold its 3000000000 bytes"));
  EXPECT_TRUE(log.contains("getBytesFor: the ByteArray for huge1500MB cannot hold its 1500000000 bytes"));
  // 64 * 1024 KiB is 64 MiB, room for ordinary allocations but far less than either asset.
  EXPECT_LT(peakKb() - before, 64 * 1024) << "KiB of peak memory gained";
}

TEST_F(AssetLookup, GetBytesForFillsTheByteArrayOrLeavesIt) {
  const std::string ten = "0123456789";
  world.addFile("Assets/clip", ten);
  world.addFile("Assets/empty", "");
  ASSERT_TRUE(world.start());
  auto bytesOf = [](const ValuePtr& v) {
    const auto& b = v->byteArray()->bytes;
    return std::string(b.begin(), b.end());
  };

  // Starts empty, so the call has to grow the array to ten bytes.
  ValuePtr target = Value::makeByteArray(0);
  EXPECT_EQ(literal(world.call("getBytesFor", {S("clip"), target})), "null");
  EXPECT_EQ(bytesOf(target), ten);

  // Starts longer than the asset, with 32 bytes of 7. Copying without setting the length would
  // leave 22 old bytes after the text.
  ValuePtr longer = Value::makeByteArray(std::vector<uint8_t>(32, 7));
  world.call("getBytesFor", {S("clip"), longer});
  EXPECT_EQ(bytesOf(longer), ten) << "the length is set to the asset's";

  const std::vector<uint8_t> kept = {1, 2, 3, 4};
  // An absent file, an empty file and a name that is not a string all leave the target alone. An
  // empty asset therefore does not empty the array.
  for (const ValuePtr& name : {S("missing"), S("empty"), N(3)}) {
    ValuePtr untouched = Value::makeByteArray(kept);
    EXPECT_EQ(literal(world.call("getBytesFor", {name, untouched})), "null");
    EXPECT_EQ(untouched->byteArray()->bytes, kept) << literal(name);
  }

  // A target that is not a ByteArray: nothing to fill, nothing breaks, and
  // an Object gains no "length".
  ValuePtr object = Value::makeObject();
  for (const ValuePtr& other : {N(1), object, Value::makeBitmapData(1, 1), Null()}) {
    EXPECT_EQ(literal(world.call("getBytesFor", {S("clip"), other})), "null");
  }
  EXPECT_TRUE(object->object()->properties.empty()) << literal(object);
  // The target argument may be absent altogether, and the answer is still null.
  EXPECT_EQ(literal(world.call("getBytesFor", {S("clip")})), "null");
}

TEST_F(AssetLookup, PreferredLocalisationHonoursOffLocal) {
  struct Case {
    std::string language;
    bool offLocal;
    std::string expected;
  };
  const Case cases[] = {{"fr-FR", false, "\"fr-FR\""}, {"fr-FR", true, "\"en\""}, {"de", false, "\"de\""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.language + (k.offLocal ? " off_local" : ""));
    // Stored before the world starts, and written for both values so that one case's setting does
    // not carry into the next.
    vz::UserDefaults(world.defaultsPath()).setBool("off_local", k.offLocal);
    world.options.language = k.language;
    ASSERT_TRUE(world.start());
    vz::LogCapture log;
    EXPECT_EQ(literal(world.callStatic("getPreferredLocalisations")), k.expected);
    // The log line names the device language even when off_local turns the answer into "en": the
    // second case logs "fr-FR disable:1".
    EXPECT_TRUE(log.contains("getPreferredLocalisations: " + k.language + " disable:" + (k.offLocal ? "1" : "0")));
    world.stop();
  }
}

TEST_F(AssetLookup, DemoIsACaseSensitiveSubstring) {
  // The third id has "demo" inside a longer word and still counts, while a capital letter anywhere
  // in the word does not.
  const std::pair<const char*, const char*> cases[] = {{"com.quorvantix.demo", "true"},
                                                       {"demo", "true"},
                                                       {"com.quorvantix.gamedemo2", "true"},
                                                       {"com.quorvantix.Demo", "false"},
                                                       {"com.quorvantix.DEMO", "false"},
                                                       {"com.quorvantix.vuvaziv", "false"}};
  for (const auto& [id, expected] : cases) {
    world.options.bundleId = id;
    ASSERT_TRUE(world.start());
    EXPECT_EQ(literal(world.callStatic("isDemo")), expected) << id;
    world.stop();
  }
}

TEST_F(AssetLookup, MakingOfLinkShowsWithoutTheCompanionApp) {
  // The answer is the reverse of finding the app: only the scheme in the second case turns the
  // link off, and another app's scheme leaves it on.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "true"}, {{"tessaprint"}, "false"}, {{"otherapp"}, "true"}};
  for (const auto& [schemes, expected] : cases) {
    world.options.urlSchemes = schemes;
    ASSERT_TRUE(world.start());
    EXPECT_EQ(literal(world.callStatic("showMakingOfLink")), expected) << schemes.size();
    world.stop();
  }
}

TEST_F(AssetLookup, RecordingIsNotAvailable) {
  // Options are set before start(), as in the other tests here; the next test leaves this one
  // alone to check the default.
  world.options.recording = recorder::Availability::Unavailable;
  ASSERT_TRUE(world.start());
  // Opened after the start, so the line looked for below must come from the call itself.
  vz::LogCapture log;
  EXPECT_EQ(literal(world.callStatic("isRecordingAvailable")), "false");
  EXPECT_TRUE(log.contains("Recording NOTavailable"));
}

TEST_F(AssetLookup, RecordingIsAvailableByDefault) {
  ASSERT_TRUE(world.start());
  vz::LogCapture log;
  EXPECT_EQ(literal(world.callStatic("isRecordingAvailable")), "true");
  EXPECT_TRUE(log.contains("Recording available"));
}

TEST_F(AssetLookup, ClearTestClearsTheStageToRed) {
  world.options.gl = vz::host::GlMode::Headless;
  world.options.windowWidth = 8;
  world.options.windowHeight = 4;
  ASSERT_TRUE(world.start());
  // Some machines can't give a headless context. The test is then skipped, before the GL calls
  // that need one.
  if (world.host()->gl() == nullptr) GTEST_SKIP() << "no OpenGL ES context on this machine";
  // Paints the stage blue first, so red pixels afterwards can only come from the call.
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  vz::LogCapture log;
  EXPECT_EQ(literal(world.callStatic("clearTest")), "null");
  EXPECT_TRUE(log.contains("clear test run 2"));
  std::vector<uint8_t> pixels = world.host()->gl()->readPixels();
  // 8 x 4 pixels of four bytes each, 128 in all.
  ASSERT_EQ(pixels.size(), 8u * 4u * 4u);
  // Steps one RGBA pixel at a time. The checks are fatal so that a wrong clear reports one pixel
  // and not all 32.
  for (size_t i = 0; i < pixels.size(); i += 4) {
    ASSERT_EQ(pixels[i], 255) << "pixel " << i / 4;
    ASSERT_EQ(pixels[i + 1], 0);
    ASSERT_EQ(pixels[i + 2], 0);
    ASSERT_EQ(pixels[i + 3], 255);
  }
  // The clear colour was blue just before the call, so red 1 and blue 0 show that clearTest
  // changes this state and does not put it back.
  GLfloat colour[4] = {};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
  EXPECT_EQ(colour[0], 1.0f) << "the clear colour stays red";
  EXPECT_EQ(colour[2], 0.0f);
}

}  // namespace
}  // namespace vz::test
