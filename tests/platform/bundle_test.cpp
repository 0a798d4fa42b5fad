#include "platform/bundle/bundle.h"

#include <gtest/gtest.h>

#include "platform/defaults/plist_value.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace vz::test {
namespace {

namespace fs = std::filesystem;

// <tmp>/Game.app is the bundle; <tmp>/outside holds what must stay unreachable.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir / "Game.app";
    writeFile(root / "intro.mp4", "movie");
    writeFile(root / "videos/intro.mp4", "movie in videos");
    writeFile(root / "loading.png", "png");
    writeFile(root / "intro to MENU.mp3", "sound");
    writeFile(root / "ça #1%?.txt", "odd name");
    writeFile(root / "Assets/scene1.dataset/Contents.json",
              R"({"data" : [ { "filename" : "scene1.bik", "idiom" : "universal" } ], "info" : {"version" : 1}})");
    writeFile(root / "Assets/scene1.dataset/scene1.bik", "BIKi scene one");
    writeFile(root / "Assets/scene2.dataset/whatever.bik", "BIKi scene two");
    writeFile(root / "Assets/plain", "plain asset");
    writeFile(dir / "outside/secret.mp4", "secret");
    writeFile(dir / "outside/secret.dataset/secret.bik", "secret");
    fs::create_symlink(dir / "outside/secret.mp4", root / "linkout.mp4");
    fs::create_symlink(dir / "outside", root / "dirlink");
    fs::create_symlink("videos/intro.mp4", root / "linkin.mp4");
    fs::create_symlink(dir / "outside/secret.dataset", root / "Assets/escape.dataset");
    writeFile(root / "Assets/badjson.dataset/Contents.json", R"({"data":[{"filename":"../../../outside/secret.mp4"}]})");
    bundle.configure(root, "com.example.game");
  }

  TempDir dir;
  fs::path root;
  Bundle bundle;
};

TEST_F(BundleTest, ResourceURLIsAnEscapedFileURLInsideTheBundle) {
  EXPECT_EQ(bundle.URLForResource("intro", "mp4"), "file://" + (root / "intro.mp4").string());
  EXPECT_EQ(bundle.URLForResource("intro", "mp4", "videos"), "file://" + (root / "videos/intro.mp4").string());
  EXPECT_EQ(bundle.URLForResource("intro", ".mp4"), bundle.URLForResource("intro", "mp4"));
  EXPECT_EQ(bundle.URLForResource("intro to MENU", "mp3"), "file://" + root.string() + "/intro%20to%20MENU.mp3");
  EXPECT_EQ(bundle.URLForResource("ça #1%?", "txt"), "file://" + root.string() + "/%C3%A7a%20%231%25%3F.txt");
  EXPECT_EQ(bundle.URLForResource("videos", ""), "file://" + root.string() + "/videos/");
  EXPECT_EQ(bundle.URLForResource("nothing", "mp4"), std::nullopt);
  EXPECT_EQ(bundle.URLForResource("intro", "mp4", "nowhere"), std::nullopt);
  EXPECT_EQ(bundle.URLForResource("linkin", "mp4"), "file://" + (root / "linkin.mp4").string());
}

TEST_F(BundleTest, LookupsThatWouldLeaveTheBundleFindNothing) {
  struct Case {
    const char* what;
    std::string name, ext, subdirectory;
  };
  const Case cases[] = {
      {"parent in name", "../outside/secret", "mp4", ""},
      {"parent in subdirectory", "secret", "mp4", "../outside"},
      {"parent that comes back in", "intro", "mp4", "videos/.."},
      {"parent in extension", "intro", "mp4/../../outside/secret.mp4", ""},
      {"absolute name", (dir / "outside/secret").string(), "mp4", ""},
      {"absolute subdirectory", "secret", "mp4", (dir / "outside").string()},
      {"symlink to a file outside", "linkout", "mp4", ""},
      {"symlink to a folder outside", "secret", "mp4", "dirlink"},
      {"NUL in name", std::string("intro\0x", 7), "mp4", ""},
      {"empty name", "", "mp4", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bundle.pathForResource(c.name, c.ext, c.subdirectory), std::nullopt) << c.what;
    EXPECT_EQ(bundle.URLForResource(c.name, c.ext, c.subdirectory), std::nullopt) << c.what;
  }
  for (const char* name : {"../outside/secret", "escape", "badjson", "../Game.app/Assets/plain"}) {
    EXPECT_EQ(bundle.dataAsset(name), nullptr) << name;
  }
}

TEST_F(BundleTest, DataAssetsComeFromTheCatalogueInEachLayout) {
  struct Case {
    const char* name;
    const char* bytes;
  };
  for (const Case& c : {Case{"scene1", "BIKi scene one"}, Case{"scene2", "BIKi scene two"}, Case{"plain", "plain asset"}}) {
    auto asset = bundle.dataAsset(c.name);
    ASSERT_NE(asset, nullptr) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(asset->data()), asset->size()), c.bytes);
  }
  EXPECT_EQ(bundle.dataAsset("missing"), nullptr);

  // A dataset folder with two candidate files and no Contents.json is ambiguous.
  writeFile(root / "Assets/two.dataset/a.bik", "a");
  writeFile(root / "Assets/two.dataset/b.bik", "b");
  EXPECT_EQ(bundle.dataAsset("two"), nullptr);

  // A Contents.json that is a folder is no description: the one data file is used.
  writeFile(root / "Assets/odd.dataset/Contents.json/inner", "not json");
  writeFile(root / "Assets/odd.dataset/odd.bik", "odd");
  auto odd = bundle.dataAsset("odd");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->size(), 3u);

  writeFile(root / "Assets/empty.dataset/empty.bik", "");
  auto empty = bundle.dataAsset("empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->empty());
}

TEST_F(BundleTest, AssetFoldersRegisteredLaterAreSearchedAfterTheBundle) {
  auto chapter = dir / "downloads/C3";
  writeFile(chapter / "ch3_intro.dataset/ch3_intro.bik", "chapter three");
  writeFile(chapter / "plain", "shadowed by the bundle's own");
  EXPECT_EQ(bundle.dataAsset("ch3_intro"), nullptr);

  bundle.addAssetDirectory(chapter);
  auto asset = bundle.dataAsset("ch3_intro");
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->size(), std::string("chapter three").size());
  EXPECT_EQ(bundle.dataAsset("plain")->size(), std::string("plain asset").size());

  bundle.removeAssetDirectory(chapter);
  EXPECT_EQ(bundle.dataAsset("ch3_intro"), nullptr);
}

TEST(Bundle, IdentifierComesFromInfoPlistUnlessGiven) {
  TempDir dir;
  writeFile(dir / "App/Info.plist",
            plist::toBinary(plist::Value(plist::Dictionary{{"CFBundleIdentifier", plist::Value("com.example.demo")}})));
  EXPECT_EQ(Bundle(dir / "App").identifier(), "com.example.demo");
  EXPECT_EQ(Bundle(dir / "App", "com.example.full").identifier(), "com.example.full");
  EXPECT_EQ(Bundle(dir / "NoInfo").identifier(), "");
  writeFile(dir / "Odd/Info.plist/inner", "an Info.plist that is a folder");
  EXPECT_EQ(Bundle(dir / "Odd").identifier(), "");

  // The main bundle finds nothing until configured.
  Bundle::configureMain({});
  EXPECT_EQ(Bundle::main().URLForResource("Info", "plist"), std::nullopt);
  Bundle::configureMain(dir / "App");
  EXPECT_EQ(Bundle::main().identifier(), "com.example.demo");
  EXPECT_TRUE(Bundle::main().URLForResource("Info", "plist").has_value());
  Bundle::configureMain({});
}

}  // namespace
}  // namespace vz::test
