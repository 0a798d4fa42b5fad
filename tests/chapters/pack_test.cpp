// Chapter packs: names that can never leave their folder, the manifest's
// rules, SHA-256 and `vuvaziv pack` as a developer runs it.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/defaults/plist_value.h"
#include "platform/odr/pack.h"
#include "tests/chapters/chapter_fixture.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace vz::odr;

namespace vz::test {
namespace {

// Checks pack handling from the smallest part up: names and tags, then a manifest in memory, then
// the hash, then the command-line tool on real files. The helpers manifestWith and entry build
// property lists by hand, so that a refusal case can hold a field the tool would not write. The
// tool test reads its result back through readWholePack and compares one file with sha256sum. Its
// steps share one temporary folder and depend on their order, because the second packing replaces
// the output of the first.
TEST(PackNames, OnlyNamesInsideThePackAreAccepted) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"scene1", true},          {"videos/scene1.bik", true}, {"a.dataset/Contents.json", true},
      {"..", false},             {"../scene", false},         {"videos/../../x", false},
      {"/etc/passwd", false},    {"a//b", false},             {"./a", false},
      {"a/.", false},            {"a/", false},               {"", false},
      {"a\\..\\b", false},       {"manifest.plist", false},   {"sub/manifest.plist", true},
      // The manifest would list a name that is not UTF-8 as another file.
      {"sc\xc3\xa8ne", true},      {"scene\xd6", false},        {"\xed\xa0\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validPackName(c.name), c.ok) << c.name;
  // The explicit length keeps the NUL byte in the string. Built from the literal alone, the name
  // would end after "a" and be a valid one.
  EXPECT_FALSE(validPackName(std::string("a\0b", 3)));
  EXPECT_TRUE(validTag("C3"));
  EXPECT_FALSE(validTag("../C3"));
  EXPECT_FALSE(validTag(".hidden"));
  EXPECT_FALSE(validTag("C 3"));
}

// Takes the entries as plain values instead of a Manifest, so malformed ones reach parseManifest.
// The tag defaults to the one the parser is asked for, which leaves the entries as the only thing
// wrong.
std::string manifestWith(const vz::plist::Array& files, const std::string& tag = "C3") {
  return vz::plist::toXml(vz::plist::Dictionary{{"format", 1}, {"tag", tag}, {"files", files}});
}

// The default sum has the right form, 64 lower-case hex digits for 32 bytes, so a case that breaks
// another field is refused for that field alone.
vz::plist::Dictionary entry(const std::string& name, int64_t size = 3,
                            std::string sum = std::string(64, 'a')) {
  return {{"name", name}, {"size", size}, {"sha256", sum}};
}

TEST(PackManifest, RoundTripsAndRefusesWhatCannotBeLaidOut) {
  Manifest m{"C3", {{"scene3", 10, std::string(64, 'b')}, {"v/a.bik", 0, std::string(64, 'c')}}};
  std::string error;
  auto back = parseManifest(manifestBytes(m), "C3", &error);
  ASSERT_TRUE(back) << error;
  ASSERT_EQ(back->files.size(), 2u);
  EXPECT_EQ(back->files[1].name, "v/a.bik");
  EXPECT_EQ(back->totalBytes(), 10u);

  // "file and folder" cannot be laid out because a would have to be a file and also the folder
  // that holds a/b.
  struct Case {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"escape", manifestWith({entry("../../outside")})},
      {"absolute", manifestWith({entry("/tmp/x")})},
      {"twice", manifestWith({entry("a"), entry("a")})},
      {"file and folder", manifestWith({entry("a"), entry("a/b")})},
      {"short sum", manifestWith({entry("a", 3, "abc")})},
      {"upper-case sum", manifestWith({entry("a", 3, std::string(64, 'A'))})},
      {"negative size", manifestWith({entry("a", -1)})},
      {"other tag", manifestWith({entry("a")}, "C4")},
      {"not a plist", "hello"},
  };
  for (const Case& c : bad) EXPECT_FALSE(parseManifest(c.bytes, "C3", &error)) << c.what;
}

TEST(PackHash, IsSha256) {
  Sha256 h;
  h.update("abc", 3);
  EXPECT_EQ(h.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This is the digest of empty input: hex() finishes the sum and clears the state, so a second
  // call does not repeat the first result.
  EXPECT_EQ(h.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");  // starts over
}

TEST(PackTool, WritesFilesAndAManifestThatSha256sumAgreesWith) {
  TempDir dir;
  fs::create_directories(dir / "in/clip.dataset");
  std::ofstream(dir / "in/scene3", std::ios::binary) << "video bytes";
  std::ofstream(dir / "in/clip.dataset/Contents.json") << R"({"data":[{"filename":"clip.bik"}]})";
  std::ofstream(dir / "in/clip.dataset/clip.bik", std::ios::binary) << "clip";
  const std::string cli = shellQuote(VZ_CLI);
  ASSERT_EQ(run(cli + " pack " + shellQuote(dir.file("in")) + " --tag C3 --out " +
                     shellQuote(dir.file("server")) + " >/dev/null"),
            0);
  std::string error;
  auto m = readWholePack(dir / "server/C3", "C3", &error);
  ASSERT_TRUE(m) << error;
  // The three are scene3 and the two files in clip.dataset; neither the folder nor the manifest
  // counts as a file.
  ASSERT_EQ(m->files.size(), 3u);
  // An independent sum of one file.
  ASSERT_EQ(run("cd " + shellQuote(dir.file("server/C3")) + " && sha256sum scene3 > ../sum"), 0);
  // sha256sum prints the digest first and the file name after it, so the first 64 characters are
  // the digest.
  std::string sum = readText(dir / "server/sum").substr(0, 64);
  auto scene = std::find_if(m->files.begin(), m->files.end(), [](const PackFile& f) { return f.name == "scene3"; });
  ASSERT_NE(scene, m->files.end());
  EXPECT_EQ(scene->sha256, sum);
  EXPECT_EQ(scene->size, 11u);

  // Packing again replaces the pack whole; a bad tag or folder is refused.
  fs::remove(dir / "in/scene3");
  ASSERT_EQ(run(cli + " pack " + shellQuote(dir.file("in")) + " --tag C3 --out " +
                     shellQuote(dir.file("server")) + " >/dev/null"),
            0);
  EXPECT_FALSE(fs::exists(dir / "server/C3/scene3"));
  EXPECT_TRUE(readWholePack(dir / "server/C3", "C3", &error)) << error;
  // The two refusals have different exit codes: 2 for a tag that is not valid, 1 for a valid tag
  // whose input folder does not exist.
  EXPECT_EQ(run(cli + " pack " + shellQuote(dir.file("in")) + " --tag ../C3 --out " +
                     shellQuote(dir.file("server")) + " 2>/dev/null"),
            2);
  EXPECT_EQ(run(cli + " pack " + shellQuote(dir.file("nothing")) + " --tag C4 --out " +
                     shellQuote(dir.file("server")) + " 2>/dev/null"),
            1);
}

}  // namespace
}  // namespace vz::test
