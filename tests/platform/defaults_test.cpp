#include "platform/defaults/user_defaults.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>

#include "platform/log.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace vz::test {
namespace {

using plist::Value;

plist::Dictionary sampleProfile() {
  plist::Dictionary profile;
  profile["chapter"] = Value(3);
  profile["updated"] = Value(788918400.25);
  profile["data"] = Value("scene=7;inventory=ключ, ☂");
  profile["manualTip"] = Value(true);
  profile["cleanSlate"] = Value(false);
  profile["history"] = Value(plist::Array{Value(1), Value(2.0), Value("three"), Value(plist::Dictionary{{"deep", Value(-1)}})});
  profile["blob"] = Value(plist::Data{0, 1, 2, 255});
  profile["when"] = Value(plist::Date{12345.5});
  return profile;
}

TEST(UserDefaults, RoundTripKeepsEveryKindAndTheFullSignedRange) {
  TempDir dir;
  auto file = dir / "Library/Preferences/com.example.game.plist";
  {
    UserDefaults d(file);
    d.setObject("profile_1", Value(sampleProfile()));
    d.setInteger("max", std::numeric_limits<std::int64_t>::max());
    d.setInteger("min", std::numeric_limits<std::int64_t>::min());
    d.setInteger("minusOne", -1);
    d.setInteger("three", 3);
    d.setDouble("threeReal", 3.0);
    d.setBool("didRate1", true);
  }
  UserDefaults again(file);
  EXPECT_EQ(again.objectForKey("profile_1"), Value(sampleProfile()))
      << plist::describe(again.objectForKey("profile_1"));
  EXPECT_EQ(again.integerForKey("max"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(again.integerForKey("min"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(again.integerForKey("minusOne"), -1);
  // An integer and a real of the same value stay distinct kinds.
  EXPECT_EQ(again.objectForKey("three").type(), plist::Type::Integer);
  EXPECT_EQ(again.objectForKey("threeReal").type(), plist::Type::Real);
  EXPECT_NE(again.objectForKey("three"), again.objectForKey("threeReal"));
  EXPECT_EQ(again.objectForKey("didRate1").type(), plist::Type::Boolean);
}

TEST(UserDefaults, FileIsABinaryPropertyListThatLibplistReadsDirectly) {
  TempDir dir;
  auto file = dir / "prefs.plist";
  {
    UserDefaults d(file);
    d.setInteger("selectedProfile", -7);
    d.setDouble("ratio", 0.5);
  }
  std::string bytes = readText(file);
  ASSERT_EQ(bytes.rfind("bplist00", 0), 0u) << "not a binary property list";

  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(plist_get_node_type(root), PLIST_DICT);
  plist_t sel = plist_dict_get_item(root, "selectedProfile");
  ASSERT_EQ(plist_get_node_type(sel), PLIST_UINT);
  uint64_t raw = 0;
  plist_get_uint_val(sel, &raw);
  EXPECT_EQ(static_cast<int64_t>(raw), -7);
  EXPECT_EQ(plist_get_node_type(plist_dict_get_item(root, "ratio")), PLIST_REAL);
  plist_free(root);
}

TEST(UserDefaults, ReadsAnXmlPropertyListAsADeviceMightHoldIt) {
  TempDir dir;
  auto file = dir / "device.plist";
  writeFile(file, R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>clear_saves</key><true/>
  <key>profile_2</key><dict><key>chapter</key><integer>12</integer><key>updated</key><real>1.5</real></dict>
</dict></plist>)");
  UserDefaults d(file);
  EXPECT_TRUE(d.boolForKey("clear_saves"));
  EXPECT_EQ(d.objectForKey("profile_2")["chapter"], Value(12));
  EXPECT_EQ(d.objectForKey("profile_2")["updated"], Value(1.5));
}

TEST(UserDefaults, TypedGettersReadAsThePlatformDoes) {
  UserDefaults d;  // memory only
  d.setObject("yes", Value("YES"));
  d.setObject("textNumber", Value(" 42abc"));
  d.setObject("real", Value(2.9));
  d.setObject("negReal", Value(-2.9));
  d.setObject("int", Value(5));
  d.setObject("dict", Value(plist::Dictionary{{"a", Value(1)}}));
  struct Case {
    const char* key;
    bool asBool;
    std::int64_t asInteger;
  };
  for (const Case& c : {Case{"absent", false, 0}, Case{"yes", true, 0}, Case{"textNumber", true, 42},
                        Case{"real", true, 2}, Case{"negReal", true, -2}, Case{"int", true, 5},
                        Case{"dict", false, 0}}) {
    EXPECT_EQ(d.boolForKey(c.key), c.asBool) << c.key;
    EXPECT_EQ(d.integerForKey(c.key), c.asInteger) << c.key;
  }
  EXPECT_EQ(d.stringForKey("int"), "5");
  EXPECT_EQ(d.stringForKey("dict"), std::nullopt);
  EXPECT_TRUE(d.objectForKey("absent").isNone());
  d.setObject("int", Value());  // None removes
  EXPECT_TRUE(d.objectForKey("int").isNone());
}

TEST(UserDefaults, RemovalsPersistAndNoTemporaryFilesStayBehind) {
  TempDir dir;
  auto file = dir / "prefs.plist";
  {
    UserDefaults d(file);
    for (int i = 1; i <= 4; ++i) d.setObject("profile_" + std::to_string(i), Value(sampleProfile()));
    d.removeObject("profile_2");
    EXPECT_TRUE(d.synchronize());
  }
  UserDefaults again(file);
  EXPECT_TRUE(again.objectForKey("profile_2").isNone());
  EXPECT_FALSE(again.objectForKey("profile_4").isNone());
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "a temporary file was left next to the store";
}

TEST(UserDefaults, ABatchWritesItsChangesOnceWhenItEnds) {
  TempDir dir;
  auto file = dir / "prefs.plist";
  UserDefaults d(file);
  d.setBool("clear_saves", true);
  const std::string before = readText(file);
  {
    UserDefaults::Batch outer(d);
    d.setBool("clear_saves", false);
    {
      UserDefaults::Batch inner(d);
      for (int i = 1; i <= 4; ++i) d.removeObject("profile_" + std::to_string(i));
      d.setInteger("selectedProfile", 1);
    }
    EXPECT_EQ(readText(file), before) << "written before the last batch ended";
    EXPECT_EQ(d.integerForKey("selectedProfile"), 1);
  }
  UserDefaults again(file);
  EXPECT_FALSE(again.boolForKey("clear_saves"));
  EXPECT_EQ(again.integerForKey("selectedProfile"), 1);
}

TEST(UserDefaults, UnparsableFileIsMovedAsideLoggedAndNeverOverwritten) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"garbage", "this is not a property list\x01\x02"},
      {"truncated binary", plist::toBinary(Value(sampleProfile())).substr(0, 30)},
      {"empty file", ""},
      {"top level not a dictionary", plist::toBinary(Value(plist::Array{Value(1)}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto file = dir / "prefs.plist";
    writeFile(file, c.bytes);
    LogCapture log;
    UserDefaults d(file);
    EXPECT_TRUE(d.dictionaryRepresentation().empty());
    EXPECT_TRUE(log.containsPrefix("user defaults: cannot parse " + file.string() + "; moved it to "));

    std::filesystem::path aside;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with("prefs.plist.corrupt-")) aside = e.path();
    }
    ASSERT_FALSE(aside.empty()) << "the unreadable file was not kept";
    EXPECT_EQ(readText(aside), c.bytes);

    d.setBool("clear_saves", true);
    EXPECT_EQ(readText(aside), c.bytes) << "a write replaced the moved-aside file";
    EXPECT_TRUE(UserDefaults(file).boolForKey("clear_saves"));
  }
}

// A path naming a directory or a FIFO is neither read (no crash, no hang),
// moved aside nor written: the store lives in memory for the run.
TEST(UserDefaults, APathThatIsNoRegularFileIsLeftAlone) {
  TempDir dir;
  auto folder = dir / "home";
  std::filesystem::create_directories(folder / "sub");
  writeFile(folder / "sub/keep", "mine");
  auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& path : {folder, fifo}) {
    SCOPED_TRACE(path.string());
    LogCapture log;
    UserDefaults d(path);
    EXPECT_TRUE(log.contains("user defaults: " + path.string() +
                             " is not a regular file; starting empty, changes kept in memory only"));
    EXPECT_TRUE(d.path().empty());
    d.setBool("clear_saves", true);
    EXPECT_TRUE(d.boolForKey("clear_saves"));
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(readText(folder / "sub/keep"), "mine");
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u) << "something was moved aside or written next to them";
}

TEST(UserDefaults, FailedWriteIsLoggedKeptInMemoryAndRetriedBySynchronize) {
  TempDir dir;
  writeFile(dir / "blocker", "a file where the folder should be");
  UserDefaults d(dir / "blocker/prefs.plist");
  LogCapture log;
  d.setInteger("selectedProfile", 2);
  EXPECT_TRUE(log.containsPrefix("property list: cannot "));
  EXPECT_EQ(d.integerForKey("selectedProfile"), 2);
  EXPECT_FALSE(d.synchronize());

  std::filesystem::remove(dir / "blocker");
  EXPECT_TRUE(d.synchronize());
  EXPECT_EQ(UserDefaults(dir / "blocker/prefs.plist").integerForKey("selectedProfile"), 2);
}

TEST(UserDefaults, StandardStoreReopensInPlaceOnTheHostsFile) {
  TempDir dir;
  UserDefaults& standard = UserDefaults::standard();
  UserDefaults::setStandardFile(dir / "a.plist");
  standard.setBool("off_icloud", true);
  UserDefaults::setStandardFile(dir / "b.plist");
  EXPECT_EQ(&standard, &UserDefaults::standard());
  EXPECT_FALSE(standard.boolForKey("off_icloud"));
  UserDefaults::setStandardFile(dir / "a.plist");
  EXPECT_TRUE(standard.boolForKey("off_icloud"));
  UserDefaults::setStandardFile({});
}

}  // namespace
}  // namespace vz::test
