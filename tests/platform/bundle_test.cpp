/*
 * Builds a small app bundle in a temporary directory, with files and links that lead out of it,
 * and checks which lookups find a file and which find nothing. Resource lookups give paths or
 * escaped file URLs, while data assets are searched in the Assets folder and then in folders
 * registered later, and come back as file contents that are mapped where possible. The fixture
 * writes the tree before it configures the bundle. Other tests open files directly to cover pipes
 * and size limits, or set up the process-wide main bundle, which they must clear again.
 */
#include "platform/bundle/bundle.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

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
    // The two intro.mp4 files differ only in folder, so a lookup has to respect the subdirectory
    // to name the right one.
    writeFile(root / "intro.mp4", "movie");
    writeFile(root / "videos/intro.mp4", "movie in videos");
    writeFile(root / "loading.png", "png");
    writeFile(root / "intro to MENU.mp3", "sound");
    writeFile(root / "ça #1%?.txt", "odd name");
    writeFile(root / "Assets/scene1.dataset/Contents.json",
              R"({"data" : [ { "filename" : "scene1.bik", "idiom" : "universal" } ], "info" : {"version" : 1}})");
    writeFile(root / "Assets/scene1.dataset/scene1.bik", "BIKi scene one");
    // This dataset has no Contents.json and its file is not named after it, so it can be found
    // only as the single file in the folder.
    writeFile(root / "Assets/scene2.dataset/whatever.bik", "BIKi scene two");
    writeFile(root / "Assets/plain", "plain asset");
    writeFile(dir / "outside/secret.mp4", "secret");
    writeFile(dir / "outside/secret.dataset/secret.bik", "secret");
    fs::create_symlink(dir / "outside/secret.mp4", root / "linkout.mp4");
    fs::create_symlink(dir / "outside", root / "dirlink");
    // A relative target is resolved from the link's own folder, so this link stays inside the
    // bundle, unlike the ones around it.
    fs::create_symlink("videos/intro.mp4", root / "linkin.mp4");
    fs::create_symlink(dir / "outside/secret.dataset", root / "Assets/escape.dataset");
    // Three steps up from badjson.dataset reach the temporary directory, so the path names a file
    // that does exist. A null result then means refusal and not a missing file.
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
  // A leading dot in the extension is optional.
  EXPECT_EQ(bundle.URLForResource("intro", ".mp4"), bundle.URLForResource("intro", "mp4"));
  EXPECT_EQ(bundle.URLForResource("intro to MENU", "mp3"), "file://" + root.string() + "/intro%20to%20MENU.mp3");
  // Escaping works on UTF-8 bytes, so ç becomes %C3%A7. The percent sign is escaped too (%25),
  // otherwise the URL would not decode back to the same name.
  EXPECT_EQ(bundle.URLForResource("ça #1%?", "txt"), "file://" + root.string() + "/%C3%A7a%20%231%25%3F.txt");
  // A folder's URL ends in a slash, and an empty extension adds no dot to the name.
  EXPECT_EQ(bundle.URLForResource("videos", ""), "file://" + root.string() + "/videos/");
  EXPECT_EQ(bundle.URLForResource("nothing", "mp4"), std::nullopt);
  EXPECT_EQ(bundle.URLForResource("intro", "mp4", "nowhere"), std::nullopt);
  // The URL names the link itself and not the file it points to.
  EXPECT_EQ(bundle.URLForResource("linkin", "mp4"), "file://" + (root / "linkin.mp4").string());
}

TEST_F(BundleTest, LookupsThatWouldLeaveTheBundleFindNothing) {
  struct Case {
    const char* what;
    std::string name, ext, subdirectory;
  };
  // The rule is stricter than where a path ends up: "videos/.." leads back to an existing
  // intro.mp4 and is still refused. The NUL case passes its length, 7, because a plain C string
  // would stop at "intro" and test nothing.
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
  // "escape" is a dataset folder that is itself a link to the outside, while "badjson" is a real
  // folder whose description points there, so both the folder and the file it names have to be
  // checked.
  for (const char* name : {"../outside/secret", "escape", "badjson", "../Game.app/Assets/plain"}) {
    EXPECT_EQ(bundle.dataAsset(name), nullptr) << name;
  }
}

TEST_F(BundleTest, DataAssetsComeFromTheCatalogueInEachLayout) {
  struct Case {
    const char* name;
    const char* bytes;
  };
  // One asset for each layout: a dataset whose Contents.json names the file, a dataset with a lone
  // file, and a bare file without a dataset folder.
  for (const Case& c : {Case{"scene1", "BIKi scene one"}, Case{"scene2", "BIKi scene two"}, Case{"plain", "plain asset"}}) {
    auto asset = bundle.dataAsset(c.name);
    ASSERT_NE(asset, nullptr) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(asset->data()), asset->size()), c.bytes);
  }
  EXPECT_EQ(bundle.dataAsset("missing"), nullptr);

  // A dataset folder with two candidate files and no Contents.json is ambiguous.
  writeFile(root / "Assets/two.dataset/a.bik", "a");
  // With nothing to choose between a.bik and b.bik, the lookup gives null and does not pick one.
  writeFile(root / "Assets/two.dataset/b.bik", "b");
  EXPECT_EQ(bundle.dataAsset("two"), nullptr);

  // A Contents.json that is a folder is no description: the one data file is used.
  writeFile(root / "Assets/odd.dataset/Contents.json/inner", "not json");
  writeFile(root / "Assets/odd.dataset/odd.bik", "odd");
  auto odd = bundle.dataAsset("odd");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->size(), 3u);

  // An empty asset exists and must not look like a missing one. It is a case of its own because
  // mmap refuses a length of zero.
  writeFile(root / "Assets/empty.dataset/empty.bik", "");
  auto empty = bundle.dataAsset("empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->empty());
}

TEST_F(BundleTest, DataAssetsAreMappedAndTheirSizeComesFromStat) {
  auto asset = bundle.dataAsset("plain");
  ASSERT_NE(asset, nullptr);
  EXPECT_TRUE(asset->mapped());
  EXPECT_EQ(bundle.dataAssetSize("plain"), std::string("plain asset").size());
  EXPECT_EQ(bundle.dataAssetSize("scene1"), std::string("BIKi scene one").size());
  // A missing asset has no size at all, which keeps it apart from an empty one whose size is 0.
  EXPECT_EQ(bundle.dataAssetSize("missing"), std::nullopt);
  EXPECT_EQ(bundle.dataAssetSize("../outside/secret.mp4"), std::nullopt);

  // Replaced by rename: the asset held keeps the old bytes; a new lookup finds the new file.
  writeFile(root / "Assets/plain.new", "replacement");
  // Rename swaps the directory entry and leaves the old file's data alive for as long as it is
  // mapped. Writing over the file in place could change the bytes under an asset already handed
  // out.
  fs::rename(root / "Assets/plain.new", root / "Assets/plain");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(asset->data()), asset->size()), "plain asset");
  auto replaced = bundle.dataAsset("plain");
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(replaced->data()), replaced->size()), "replacement");
}

// What cannot be mapped is read, with its limit; directories and missing files are refused.
TEST(MappedFile, ReadsWhatCannotBeMappedAndKeepsToItsLimit) {
  TempDir dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer end held open before the read starts (O_RDWR does not block on a FIFO).
  const int writeEnd = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writeEnd, 0);
  // The data is larger than a pipe usually buffers, so a write blocks until someone reads; it
  // needs its own thread while the main one is in MappedFile::open. One write may take only part
  // of the data, hence the loop.
  std::thread writer([writeEnd] {
    const std::string data(200000, 'p');
    for (size_t at = 0; at < data.size();) {
      const ssize_t n = ::write(writeEnd, data.data() + at, data.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    ::close(writeEnd);
  });
  std::string error;
  auto piped = MappedFile::open(fifo, &error);
  // Joined before the next ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would end the whole process.
  writer.join();
  ASSERT_NE(piped, nullptr) << error;
  EXPECT_FALSE(piped->mapped());
  EXPECT_EQ(piped->size(), 200000u);

  writeFile(dir / "ten", "0123456789");
  // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9.
  EXPECT_EQ(readWholeFile(dir / "ten", 10, &error), std::vector<std::uint8_t>({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
  EXPECT_EQ(readWholeFile(dir / "ten", 9, &error), std::nullopt);
  EXPECT_NE(error.find("larger than the limit"), std::string::npos) << error;
  // The last argument decides whether the limit also holds for a file that can be mapped: with
  // true the ten bytes are refused at 9, with false they open.
  EXPECT_EQ(MappedFile::open(dir / "ten", &error, 9, true), nullptr);
  EXPECT_NE(MappedFile::open(dir / "ten", &error, 9, false), nullptr);
  EXPECT_EQ(MappedFile::open(dir.path(), &error), nullptr);
  EXPECT_EQ(MappedFile::open(dir / "absent", &error), nullptr);
  EXPECT_EQ(readWholeFile(dir / "absent", 100, &error), std::nullopt);
}

TEST_F(BundleTest, AssetFoldersRegisteredLaterAreSearchedAfterTheBundle) {
  auto chapter = dir / "downloads/C3";
  writeFile(chapter / "ch3_intro.dataset/ch3_intro.bik", "chapter three");
  writeFile(chapter / "plain", "shadowed by the bundle's own");
  // Looked up before the folder is registered, which shows that the later hit comes from
  // addAssetDirectory; the miss must not be remembered either.
  EXPECT_EQ(bundle.dataAsset("ch3_intro"), nullptr);

  bundle.addAssetDirectory(chapter);
  auto asset = bundle.dataAsset("ch3_intro");
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->size(), std::string("chapter three").size());
  // Both folders hold a "plain" of different length, so the size alone tells that the bundle's own
  // 11 bytes won.
  EXPECT_EQ(bundle.dataAsset("plain")->size(), std::string("plain asset").size());

  // Removing the folder takes its assets out of the search again.
  bundle.removeAssetDirectory(chapter);
  EXPECT_EQ(bundle.dataAsset("ch3_intro"), nullptr);
}

TEST(Bundle, IdentifierComesFromInfoPlistUnlessGiven) {
  TempDir dir;
  writeFile(dir / "App/Info.plist",
            plist::toBinary(plist::Value(plist::Dictionary{{"CFBundleIdentifier", plist::Value("com.example.demo")}})));
  EXPECT_EQ(Bundle(dir / "App").identifier(), "com.example.demo");
  // An identifier passed in wins over the one in Info.plist.
  EXPECT_EQ(Bundle(dir / "App", "com.example.full").identifier(), "com.example.full");
  EXPECT_EQ(Bundle(dir / "NoInfo").identifier(), "");
  // Having a folder where Info.plist should be counts as having none: the identifier is empty and
  // nothing fails.
  writeFile(dir / "Odd/Info.plist/inner", "an Info.plist that is a folder");
  EXPECT_EQ(Bundle(dir / "Odd").identifier(), "");

  // The main bundle finds nothing until configured.
  Bundle::configureMain({});
  EXPECT_EQ(Bundle::main().URLForResource("Info", "plist"), std::nullopt);
  Bundle::configureMain(dir / "App");
  EXPECT_EQ(Bundle::main().identifier(), "com.example.demo");
  EXPECT_TRUE(Bundle::main().URLForResource("Info", "plist").has_value());
  // The main bundle is shared by the whole process, so it is cleared here; later tests would
  // otherwise find it pointing into this test's temporary directory.
  Bundle::configureMain({});
}

}  // namespace
}  // namespace vz::test
