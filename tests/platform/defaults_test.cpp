/*
 * Checks a store of user defaults through the real files it leaves. The usual path is to change
 * values in one store, let it write by synchronize(), by its destruction or on its own, then open
 * another store or parse the file to see what landed. Reads show a change at once while the write
 * comes later, so tests that inspect the disk must first wait for it. Most use a fresh temporary
 * folder and count or search its entries for stray files. Where log lines from opening a store
 * matter, the capture is built before the store, because the constructor itself logs.
 */
#include "platform/defaults/user_defaults.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>

#include "platform/defaults/plist_guard.h"
#include "platform/log.h"
#include "tests/platform/hostile_plists.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace vz::test {
namespace {

using plist::Value;

// The fractions .25, .5 and .75 are exact in binary floating point, so the profile can be compared
// with == after a trip through the file. The non-ASCII string takes the format's UTF-16 path
// instead of the ASCII one, and the array mixes kinds and nests a dictionary.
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
  // Whole seconds and fraction come back apart, so a reader that added the fraction to a negative
  // date would turn -86400.75 into -86399.25. The fraction has to be subtracted before the epoch.
  profile["before2001"] = Value(plist::Date{-86400.75});  // libplist gives its fraction's magnitude
  return profile;
}

// No synchronize() is called: the inner block ends the first store, and its destruction must have
// put everything in the file before the second one opens it.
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
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  ASSERT_EQ(bytes.rfind("bplist00", 0), 0u) << "not a binary property list";

  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(plist_get_node_type(root), PLIST_DICT);
  plist_t sel = plist_dict_get_item(root, "selectedProfile");
  ASSERT_EQ(plist_get_node_type(sel), PLIST_UINT);
  uint64_t raw = 0;
  // libplist hands integers out as unsigned 64-bit values, so -7 arrives as its two's complement,
  // 18446744073709551609, and the signed cast below restores it.
  plist_get_uint_val(sel, &raw);
  EXPECT_EQ(static_cast<int64_t>(raw), -7);
  EXPECT_EQ(plist_get_node_type(plist_dict_get_item(root, "ratio")), PLIST_REAL);
  // The nodes fetched from the dictionary belong to root, so this one call releases them too;
  // freeing them separately would be a double free.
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
  // The file name says nothing of the format: the same .plist extension holds binary lists in
  // other tests, so the reader must go by the content.
  UserDefaults d(file);
  EXPECT_TRUE(d.boolForKey("clear_saves"));
  EXPECT_EQ(d.objectForKey("profile_2")["chapter"], Value(12));
  EXPECT_EQ(d.objectForKey("profile_2")["updated"], Value(1.5));
}

// Conversions are lenient and do not fail. Text gives an integer from its leading digits after any
// blanks, so " 42abc" is 42 and "YES" is 0 though true as a boolean. Reals are cut toward zero,
// 2.9 to 2 and -2.9 to -2, and a dictionary reads as false and 0 just like an absent key.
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
  // Only the store's own file may remain, so anything beyond one entry is a leftover of the
  // write-then-rename.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "a temporary file was left next to the store";
}

TEST(UserDefaults, ABatchWritesItsChangesOnceWhenItEnds) {
  TempDir dir;
  auto file = dir / "prefs.plist";
  UserDefaults d(file);
  d.setBool("clear_saves", true);
  ASSERT_TRUE(d.synchronize());
  // The exact bytes on disk are the baseline; synchronize() above makes sure no write is still
  // under way when they are read.
  const std::string before = readText(file);
  {
    UserDefaults::Batch outer(d);
    d.setBool("clear_saves", false);
    {
      UserDefaults::Batch inner(d);
      for (int i = 1; i <= 4; ++i) d.removeObject("profile_" + std::to_string(i));
      d.setInteger("selectedProfile", 1);
    }
    // Batches nest: the end of the inner one must not write while the outer is open. Values set
    // inside are readable from memory already, as the next line shows.
    EXPECT_EQ(readText(file), before) << "written before the last batch ended";
    EXPECT_EQ(d.integerForKey("selectedProfile"), 1);
  }
  ASSERT_TRUE(d.synchronize());
  UserDefaults again(file);
  EXPECT_FALSE(again.boolForKey("clear_saves"));
  EXPECT_EQ(again.integerForKey("selectedProfile"), 1);
}

TEST(UserDefaults, UnparsableFileIsMovedAsideLoggedAndNeverOverwritten) {
  struct Case {
    const char* what;
    // A std::string rather than a C string, because binary property lists contain zero bytes that
    // would end the text early.
    std::string bytes;
  };
  // The cases fail at different stages. Cut to 30 bytes, the binary one keeps its "bplist00"
  // header but loses the 32-byte trailer that locates its objects, while the last one parses well
  // and fails only because a store needs a dictionary at the top.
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
    EXPECT_TRUE(log.containsPrefix("[defaults] cannot parse " + file.string() + "; moved it to "));

    std::filesystem::path aside;
    // The suffix after "corrupt-" is chosen by the store, so the file is found by its prefix
    // instead of a fixed name.
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with("prefs.plist.corrupt-")) aside = e.path();
    }
    ASSERT_FALSE(aside.empty()) << "the unreadable file was not kept";
    EXPECT_EQ(readText(aside), c.bytes);

    d.setBool("clear_saves", true);
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(readText(aside), c.bytes) << "a write replaced the moved-aside file";
    EXPECT_TRUE(UserDefaults(file).boolForKey("clear_saves"));
  }
}

// The one file a store moved aside in dir (empty path when none).
std::filesystem::path movedAside(const std::filesystem::path& dir, const std::string& name) {
  // If several names matched, the last one listed would win, in no defined order; the callers use
  // a fresh folder where at most one can exist.
  std::filesystem::path aside;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(name + ".corrupt-")) aside = e.path();
  }
  return aside;
}

// Files that would crash every start (nesting) or expand to gigabytes (shared
// references) are corrupt: moved aside, logged, the store starts empty and
// saves afresh.
TEST(UserDefaults, FilesOverThePropertyListLimitsAreMovedAside) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Nesting is tried in both formats since each has its own parser. The shared references are
  // small on disk but double at every level when expanded: ten levels already stand for 1024
  // copies of the innermost item.
  const Case cases[] = {
      {"20,000 nested arrays, XML", nestedXml(20000)},
      {"20,000 nested arrays, binary", nestedBinary(20000)},
      // Deep enough to overflow an 8 MB stack in a recursive parse.
      {"100,000 nested arrays, XML", nestedXml(100000)},
      {"100,000 nested arrays, binary", nestedBinary(100000)},
      {"179 bytes of arrays pointing twice at the next", sharedBinary(24)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto file = dir / "prefs.plist";
    writeFile(file, c.bytes);
    LogCapture log;
    UserDefaults d(file);
    EXPECT_TRUE(d.dictionaryRepresentation().empty());
    // The message differs from the "cannot parse" one, which shows that the limit check refused
    // the file and not a parser that had already started on it.
    EXPECT_TRUE(log.containsPrefix("[defaults] " + file.string() + " exceeds the property-list limits ("));
    std::filesystem::path aside = movedAside(dir.path(), "prefs.plist");
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(readText(aside), c.bytes);
    d.setBool("clear_saves", true);
    ASSERT_TRUE(d.synchronize());
    EXPECT_TRUE(UserDefaults(file).boolForKey("clear_saves"));
    EXPECT_EQ(readText(aside), c.bytes);
  }
}

// A file beyond the size limit is refused from its size alone (a sparse file:
// nothing to read but zeros, and none of it is read).
TEST(UserDefaults, AFileBeyondTheSizeLimitIsMovedAsideUnread) {
  TempDir dir;
  auto file = dir / "prefs.plist";
  writeFile(file, plist::toBinary(Value(plist::Dictionary{{"chapter", Value(3)}})));
  // truncate() lengthens the file with a hole, one byte past the limit. The start is still a valid
  // list, so only the size can be the reason for refusing it.
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(UserDefaults::kMaxFileBytes + 1)), 0);
  LogCapture log;
  UserDefaults d(file);
  EXPECT_TRUE(d.dictionaryRepresentation().empty());
  EXPECT_TRUE(log.containsPrefix("[defaults] " + file.string() + " is larger than " +
                                 std::to_string(UserDefaults::kMaxFileBytes) + " bytes; moved it to "))
      << (log.lines().empty() ? "" : log.lines().back());
  std::filesystem::path aside = movedAside(dir.path(), "prefs.plist");
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(std::filesystem::file_size(aside), UserDefaults::kMaxFileBytes + 1);

  // At the limit it is read (and here found corrupt: a list, then zeros).
  plist::ReadFailure why = plist::ReadFailure::None;
  // The moved-aside file is cut to 1000 bytes so the boundary can be tried cheaply with explicit
  // limits: 1000 bytes against 999 is too large, against 1000 is accepted, so the limit is
  // inclusive.
  ASSERT_EQ(::truncate(aside.c_str(), 1000), 0);
  EXPECT_FALSE(plist::readFileBytes(aside, 999, &why));
  EXPECT_EQ(why, plist::ReadFailure::TooLarge);
  // why still holds TooLarge from the call above; the check for None below proves that a
  // successful read resets it.
  std::optional<std::string> whole = plist::readFileBytes(aside, 1000, &why);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 1000u);
  EXPECT_EQ(why, plist::ReadFailure::None);
}

// A save killed between writing its temporary and renaming it leaves
// "<file>.tmp-PID-N": opening the store removes those of dead processes only.
TEST(UserDefaults, OpeningRemovesTemporariesThatDeadWritersLeft) {
  TempDir dir;
  auto file = dir / "prefs.plist";
  UserDefaults(file).setInteger("selectedProfile", 2);
  // This makes a process id known to be dead. The child leaves by _exit so that it runs none of
  // the test program's exit handlers, and waitpid must reap it, because a zombie still counts as
  // an existing process.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string deadPid = std::to_string(dead);
  const std::vector<std::string> removed = {"prefs.plist.tmp-" + deadPid + "-0", "prefs.plist.tmp-" + deadPid + "-17"};
  const std::vector<std::string> kept = {
      "prefs.plist.tmp-" + std::to_string(::getpid()) + "-3",   // this process: a save may be under way
      "prefs.plist.tmp-" + std::to_string(::getppid()) + "-0",  // a live process
      "other.plist.tmp-" + deadPid + "-0",                      // another store's
      "prefs.plist.tmp-" + deadPid,                             // not a name we write
      "prefs.plist.tmp-" + deadPid + "-x",
  };
  for (const auto& name : removed) writeFile(dir / name, std::string(4096, 'x'));
  for (const auto& name : kept) writeFile(dir / name, "keep");
  LogCapture log;
  UserDefaults d(file);
  EXPECT_EQ(d.integerForKey("selectedProfile"), 2);
  for (const auto& name : removed) {
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    EXPECT_TRUE(log.contains("[plist] removed " + (dir / name).string() + ", left by an interrupted save"));
  }
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

// A save file that is a symbolic link is written through the link: the
// target changes (atomically, beside itself), the link stays a link.
TEST(UserDefaults, ASymbolicLinkIsWrittenThrough) {
  struct Case {
    const char* what;
    bool chain;     // a link to a link
    bool dangling;  // the target does not exist yet
    bool absolute;
  };
  for (const Case& c : {Case{"relative link", false, false, false}, Case{"absolute link", false, false, true},
                        Case{"a link to a link", true, false, false}, Case{"dangling link", false, true, false}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto target = dir / "saves/real.plist";
    std::filesystem::create_directories(target.parent_path());
    if (!c.dangling) writeFile(target, plist::toBinary(Value(plist::Dictionary{{"chapter", Value(3)}})));
    auto link = dir / "prefs.plist";
    // A relative link is resolved from the folder that holds the link, not from the working
    // directory. That is why the middle link below says just "real.plist": it already sits in
    // saves.
    std::filesystem::path first = c.absolute ? target : std::filesystem::path("saves/real.plist");
    if (c.chain) {
      std::filesystem::create_symlink("real.plist", dir / "saves/middle.plist");
      first = "saves/middle.plist";
    }
    std::filesystem::create_symlink(first, link);

    UserDefaults d(link);
    EXPECT_EQ(d.integerForKey("chapter"), c.dangling ? 0 : 3);
    d.setInteger("selectedProfile", 2);
    ASSERT_TRUE(d.synchronize());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // The link's text must be unchanged as well; a store that resolved it and made a new link
    // would pass the check above but fail here.
    EXPECT_EQ(std::filesystem::read_symlink(link), first);
    std::optional<Value> written = plist::readFile(target);
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["selectedProfile"], Value(2));
    EXPECT_EQ((*written)["chapter"], c.dangling ? Value() : Value(3));
    EXPECT_EQ(UserDefaults(link).integerForKey("selectedProfile"), 2);
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::recursive_directory_iterator(dir.path())) ++entries;
    // The recursive count is the link, the saves folder and the real file, 3, plus the middle link
    // of the chained case, 4.
    EXPECT_EQ(entries, c.chain ? 4u : 3u) << "a temporary was left or the link was replaced";
  }
}

// A corrupt file behind a link is moved aside beside its target; the link
// stays and the next save writes through it.
TEST(UserDefaults, ACorruptFileBehindALinkIsMovedAsideAndTheLinkKept) {
  TempDir dir;
  auto target = dir / "saves/real.plist";
  writeFile(target, "not a property list");
  auto link = dir / "prefs.plist";
  std::filesystem::create_symlink("saves/real.plist", link);
  UserDefaults d(link);
  EXPECT_FALSE(movedAside(dir / "saves", "real.plist").empty());
  d.setInteger("selectedProfile", 4);
  ASSERT_TRUE(d.synchronize());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // Opened by the target's own path, not through the link, to show that the save recreated the
  // file the link names after the corrupt one was moved away.
  EXPECT_EQ(UserDefaults(target).integerForKey("selectedProfile"), 4);
}

// kill -9 at random points of a process saving in a loop: the file is always
// one whole save, the old or the new, never a mix or a cut; the temporaries
// the kills leave go at the next open.
TEST(UserDefaults, KilledMidSaveLeavesTheOldOrTheNewFileWhole) {
  TempDir dir;
  auto file = dir / "prefs.plist";
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delayMicros(0, 20000);
  std::int64_t last = 0;
  int temporariesLeft = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    int out[2];
    // Close-on-exec keeps both original ends out of the child. The copy made on descriptor 1 below
    // does not inherit that flag, so it is the child's only hold on the pipe.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // argv points into these two strings, so they must live until posix_spawn has returned.
    const std::string program = VZ_DEFAULTS_SAVE_LOOP, path = file.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);
    // Its first save is done, then a random point of the ones after.
    pollfd ready{out[0], POLLIN, 0};
    char byte = 0;
    // The parent's write end is closed by now, so a child that dies early ends the pipe: poll
    // reports the hang-up, read returns 0 and the test fails at once instead of waiting. The 30
    // seconds bound a child that hangs.
    ASSERT_EQ(::poll(&ready, 1, 30000), 1);
    ASSERT_EQ(::read(out[0], &byte, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(out[0]);
    // The child must have died of the signal. If it had ended by itself, for instance after a
    // failed first save, the round would say nothing about interrupted writes.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself: " << status;

    std::optional<Value> saved = plist::readFile(file);
    ASSERT_TRUE(saved) << "the file is not a whole property list";
    const std::int64_t generation = (*saved)["generation"].asInteger();
    // The child resumes from the stored generation and sends its first byte only after the next
    // one is synchronized. With 40 in the file, the following round must therefore leave at least
    // 41.
    EXPECT_GT(generation, last) << "an older save came back";
    // Held in a named value because blob points into it; a temporary would be gone before the
    // checks below.
    const Value blobValue = (*saved)["blob"];
    const plist::Data* blob = blobValue.data();
    ASSERT_NE(blob, nullptr);
    // Size and content both follow from the generation, so a mix of two saves shows. Generation
    // 300 gives 300 % 7 = 6, hence 206000 bytes, each of them 300 % 251 = 49.
    EXPECT_EQ(blob->size(), 200000u + generation % 7 * 1000) << "generation " << generation;
    EXPECT_EQ(std::count(blob->begin(), blob->end(), static_cast<std::uint8_t>(generation % 251)),
              static_cast<std::ptrdiff_t>(blob->size()))
        << "a blob of another save";
    last = generation;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with("prefs.plist.corrupt-")) << name;
      // Counted but not asserted, since the delay is random and a kill need not fall inside a
      // write.
      temporariesLeft += name.starts_with("prefs.plist.tmp-");
    }
  }
  RecordProperty("temporaries_left_by_kills", temporariesLeft);
  // Opening clears the killed children's temporaries. It can tell their writers are dead because
  // each child was reaped in its round.
  UserDefaults d(file);
  EXPECT_EQ(d.integerForKey("generation"), last);
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename(), "prefs.plist") << "left behind";
  }
}

// A path naming a directory or a FIFO is neither read (no crash, no hang),
// moved aside nor written: the store lives in memory for the run.
TEST(UserDefaults, APathThatIsNoRegularFileIsLeftAlone) {
  TempDir dir;
  auto folder = dir / "home";
  std::filesystem::create_directories(folder / "sub");
  writeFile(folder / "sub/keep", "mine");
  // Opening a FIFO for reading normally blocks until a writer appears, so a store that did not
  // check the file type first would hang this test.
  auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& path : {folder, fifo}) {
    SCOPED_TRACE(path.string());
    LogCapture log;
    UserDefaults d(path);
    EXPECT_TRUE(log.contains("[defaults] " + path.string() +
                             " is not a regular file; starting empty, changes kept in memory only"));
    // An empty path is how a store shows that it works in memory only.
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
  // A regular file stands where the store needs a folder, so creating the folder fails whatever
  // rights the test runs with.
  writeFile(dir / "blocker", "a file where the folder should be");
  UserDefaults d(dir / "blocker/prefs.plist");
  LogCapture log;
  d.setInteger("selectedProfile", 2);
  EXPECT_EQ(d.integerForKey("selectedProfile"), 2) << "a read after a write sees it at once";
  EXPECT_FALSE(d.synchronize());
  EXPECT_TRUE(d.hasPendingWrites());
  EXPECT_TRUE(log.containsPrefix("[defaults] cannot create "));

  std::filesystem::remove(dir / "blocker");
  // No new change is made: the value kept from the failed attempt is written, and the missing
  // folder is created on the way.
  EXPECT_TRUE(d.synchronize());
  EXPECT_FALSE(d.hasPendingWrites());
  EXPECT_EQ(UserDefaults(dir / "blocker/prefs.plist").integerForKey("selectedProfile"), 2);
}

// A store whose first change is a Batch's: it lands without a call.
TEST(UserDefaults, AFirstChangeMadeInABatchIsWritten) {
  TempDir dir;
  UserDefaults d(dir / "prefs.plist");
  {
    UserDefaults::Batch batch(d);
    d.setInteger("selectedProfile", 3);
  }
  // Polled instead of synchronized, since synchronize() would force the write that must come by
  // itself. The store is still alive below, so its destructor cannot have done it either.
  EXPECT_TRUE(eventually([&] { return !d.hasPendingWrites(); }));
  EXPECT_EQ(UserDefaults(dir / "prefs.plist").integerForKey("selectedProfile"), 3);
}

// A small tmpfs of the test's own (root and mount(2) needed; skipped without).
class SmallDisk {
 public:
  explicit SmallDisk(const std::filesystem::path& at) : at_(at) {
    std::filesystem::create_directories(at);
    // Without the needed privilege the mount fails and mounted() stays false, which the test turns
    // into a skip.
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~SmallDisk() {
    // A lazy unmount detaches the file system even if something on it is still open.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool remount(bool readOnly) {
    // A remount changes the flags and keeps the files, so the store finds its old file again when
    // writing is allowed once more.
    return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0), "size=256k") == 0;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// The disk full or the folder read-only: the saves are neither lost nor
// logged per retry; once the disk takes writes again they land, all of them
// in one whole file, without a call.
TEST(UserDefaults, ASaveThatCannotBeWrittenStaysPendingAndLandsWholeLater) {
  TempDir dir;
  // Declared after the temporary folder so that it is destroyed first: the mount has to be gone
  // before the folder around it is.
  SmallDisk disk(dir / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const auto file = dir / "disk/prefs.plist";
  struct Case {
    const char* what;
    const char* reason;
  };
  for (const Case& c : {Case{"full", "No space left on device"}, Case{"read-only", "Read-only file system"}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file);
    UserDefaults d(file);
    d.setInteger("generation", 1);
    ASSERT_TRUE(d.synchronize());
    const bool full = std::string(c.what) == "full";
    if (full) {
      // 300 KiB against a 256 KiB file system: the filler cannot fit and uses up the room a new
      // temporary would need.
      std::string filler(300 * 1024, 'x');
      writeFile(dir / "disk/filler", filler);  // the tmpfs keeps what fits
    } else {
      ASSERT_TRUE(disk.remount(true));
    }
    LogCapture log;
    d.setObject("profile_1", Value(sampleProfile()));
    d.setInteger("generation", 2);
    EXPECT_FALSE(d.synchronize());
    d.setInteger("generation", 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));  // two retries at least
    // The window covers the failed synchronize() and the retries during the sleep, so a store that
    // logged each attempt would be counted several times.
    std::size_t failures = 0;
    for (const std::string& line : log.lines()) failures += line.find(c.reason) != std::string::npos;
    EXPECT_EQ(failures, 1u) << "logged once, with the system's reason";
    EXPECT_EQ(UserDefaults(file).integerForKey("generation"), 1) << "the old file stays whole";
    EXPECT_TRUE(d.hasPendingWrites());

    if (full) {
      std::filesystem::remove(dir / "disk/filler");
    } else {
      ASSERT_TRUE(disk.remount(false));
    }
    EXPECT_TRUE(eventually([&] { return !d.hasPendingWrites(); })) << "no retry landed";
    UserDefaults again(file);
    EXPECT_EQ(again.integerForKey("generation"), 3);
    EXPECT_EQ(again.objectForKey("profile_1"), Value(sampleProfile()));
    EXPECT_TRUE(log.containsPrefix("[defaults] saved " + file.string()));
  }
}

// Never write what the next start would refuse: a value over a limit of the
// reader is refused by the store and changes nothing; the file stays readable.
TEST(UserDefaults, AValueTheReaderWouldRefuseIsNeverStored) {
  TempDir dir;
  const auto file = dir / "prefs.plist";
  UserDefaults d(file);
  d.setObject("profile_1", Value(sampleProfile()));
  // nested(1) is one empty array and each turn wraps it once more. With the top dictionary
  // counted, 511 containers make the permitted depth of 512 and 512 make 513, which is refused.
  auto nested = [](std::size_t containers) {
    Value v = Value(plist::Array{});
    for (std::size_t i = 1; i < containers; ++i) v = Value(plist::Array{v});
    return v;
  };
  // Under the top dictionary a value may hold kMaxDepth - 1 containers.
  EXPECT_TRUE(d.setObject("deep", nested(plist::kMaxDepth - 1)));
  LogCapture log;
  EXPECT_FALSE(d.setObject("deeper", nested(plist::kMaxDepth)));
  EXPECT_TRUE(log.containsPrefix("[defaults] refused the value of deeper: the file would be over the "
                                 "property-list limits (nesting deeper than 512)"));
  EXPECT_FALSE(d.setObject("deep", nested(plist::kMaxDepth))) << "a replacement is measured too";
  // 40 << 20 is 41,943,040 bytes. One copy fits under 64 MB (67,108,864), two come to 83,886,080
  // and do not, so the check must weigh the whole file and not just the new value.
  const std::string forty(40u << 20, 'a');
  EXPECT_TRUE(d.setObject("big1", Value(forty)));
  EXPECT_FALSE(d.setObject("big2", Value(forty))) << "two 40 MB values make a file over 64 MB";
  // The elements alone reach the object limit; the array and the dictionary around them take it
  // over.
  plist::Array many(plist::kMaxExpandedObjects, Value(1));
  EXPECT_FALSE(d.setObject("many", Value(many)));
  EXPECT_TRUE(d.objectForKey("big2").isNone());
  EXPECT_TRUE(d.objectForKey("many").isNone());
  // A refused replacement must leave the earlier value in place, not remove it.
  EXPECT_EQ(d.objectForKey("deep"), nested(plist::kMaxDepth - 1));
  d.removeObject("big1");
  EXPECT_TRUE(d.setObject("big2", Value(forty))) << "room again once the other is gone";
  ASSERT_TRUE(d.synchronize());
  LogCapture reopen;
  UserDefaults again(file);
  EXPECT_FALSE(reopen.containsPrefix("[defaults] ")) << "the file was refused at the next start";
  EXPECT_EQ(again.objectForKey("profile_1"), Value(sampleProfile()));
  EXPECT_EQ(again.objectForKey("big2"), Value(forty));
}

// Callers may keep the reference from standard(), so switching files must change the contents of
// the same object. Going back to a.plist finds the flag again, which shows that pending changes
// are saved before the switch.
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
  // The shared store outlives this test, so it is turned away from the temporary folder before
  // that goes.
  UserDefaults::setStandardFile({});
}

}  // namespace
}  // namespace vz::test
