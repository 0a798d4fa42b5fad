// The profile store through the function table, and the cloud merge against
// the recording cloud store: the records in the user defaults file, the log
// texts, the merge's decisions and what it asks of the stores.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
#include "platform/cloud/cloud.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log.h"
#include "tests/support/world.h"
#include "tests/support/eventually.h"

namespace vz::test {
namespace {

using vz::plist::Dictionary;
using vz::plist::Value;

// Drives the profile functions through the host and then reads both stores, the user defaults file
// and a recording cloud store. The fixture's begin seeds the file, starts the host, installs the
// cloud store and only then creates the controller, because creation already runs a merge. A
// record is a dictionary with a chapter and an update time, and optionally resume data and a reset
// time; the merge picks one whole record per profile and brings the other store in line with it.
// Tests that loop over cases stop the world after each one, so the next begin starts afresh.
Dictionary rec(int chapter, double updated, const char* data = nullptr, double cleanSlate = -1) {
  Dictionary r{{"chapter", Value(chapter)}, {"updated", Value(updated)}};
  if (data) r["data"] = Value(data);
  // The negative default leaves the key out, which is not the same as a reset at time 0: that one
  // would be stored.
  if (cleanSlate >= 0) r["cleanSlate"] = Value(cleanSlate);
  return r;
}

// Both c and cloud are replaced by each begin, so a pointer kept from an earlier case belongs to a
// host that has since been stopped.
class Profiles : public WorldTest {
 protected:
  // Seeds the defaults file, starts the host with a recording cloud store and creates the controller.
  void begin(const Dictionary& local = {}, const Dictionary& cloudValues = {}) {
    std::filesystem::remove(world.defaultsPath());  // each case on a device of its own
    {
      // Scoped so that this object is destroyed before the host starts on the same file.
      vz::UserDefaults prefs(world.defaultsPath());
      for (const auto& [k, v] : local) prefs.setObject(k, v);
    }
    ASSERT_TRUE(world.start());
    cloud = std::make_shared<vz::cloud::RecordingKVStore>();
    cloud->setObjects(cloudValues);
    // Forgets the seeding, so the recorded calls and counts cover only what the extension asks of
    // the store.
    cloud->clearCalls();
    // Runs after the seeding, so a store made offline or damaged here still holds values, and a
    // test can show that none of them were pulled.
    if (prepare) prepare(*cloud);
    // Has to come before initialise: the controller merges while it is being created, and would
    // otherwise do so without this store.
    vz::cloud::setDefaultStore(cloud);
    c = world.initialise();
    ASSERT_NE(c, nullptr);
  }
  // Results are compared as literal text, so a returned string comes back inside quotes, as in
  // "\"new\"".
  std::string call(const std::string& fn, const std::vector<ValuePtr>& args = {}) {
    return literal(world.call(fn, args));
  }
  // What the file holds once the writer has written what is pending.
  Value local(const std::string& key) {
    // Flushes first and then opens the file with a second reader, so the answer is what is on disk
    // and not what the running host holds in memory.
    EXPECT_TRUE(vz::UserDefaults::standard().synchronize());
    return vz::UserDefaults(world.defaultsPath()).objectForKey(key);
  }
  // Looking the key up through a Value makes a missing key read as none, which the tests rely on
  // to check for absence.
  Value inCloud(const std::string& key) { return Value(cloud->values())[key]; }

  std::shared_ptr<vz::cloud::RecordingKVStore> cloud;
  std::function<void(vz::cloud::RecordingKVStore&)> prepare;  // before the controller exists
  BinkController* c = nullptr;
};

TEST_F(Profiles, SetProfilePos) {
  struct Case {
    const char* what;
    std::optional<Dictionary> stored;
    int profile, pos;
    const char* result;
    int chapterAfter;  // stored chapter afterwards (-1: no record)
    bool dataKept;
    bool merged;
    const char* logLine;
  };
  // A stored profile only moves forward: 5 over a stored 3 is written, while 4 or 6 over a stored
  // 6 is refused. 0 is turned into 1 before the comparison and a negative position is refused
  // outright. A move also drops the resume data, which belonged to the chapter being left.
  const Case cases[] = {
      {"forward drops the data", rec(3, 1, "d"), 1, 5, "true", 5, false, true, "For 1, found 3"},
      {"backward stores nothing", rec(6, 1, "d"), 1, 4, "false", 6, true, false, "For 1, found 6"},
      {"same chapter stores nothing", rec(6, 1, "d"), 1, 6, "false", 6, true, false, "For 1, found 6"},
      {"0 means chapter 1", std::nullopt, 2, 0, "true", 1, false, true, nullptr},
      {"negative does nothing", rec(3, 1, "d"), 1, -1, "false", 3, true, false, nullptr},
      {"an empty slot gets a record", std::nullopt, 3, 7, "true", 7, false, true, nullptr},
      {"beyond the four", std::nullopt, 6, 2, "true", 2, false, true, nullptr},
      {"a record without a chapter moves", Dictionary{{"data", Value("d")}}, 1, 2, "true", 2, false, true, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string key = "profile_" + std::to_string(k.profile);
    Dictionary seed;
    if (k.stored) seed[key] = Value(*k.stored);
    begin(seed);
    // Taken before the call, so the later comparison shows that a move stamps a new update time.
    const double before = local(key)["updated"].asReal();
    vz::LogCapture log;
    EXPECT_EQ(call("setProfilePos", {N(k.profile), N(k.pos)}), k.result);
    Value r = local(key);
    if (k.chapterAfter < 0) {
      EXPECT_TRUE(r.isNone());
    } else {
      EXPECT_EQ(r["chapter"], Value(k.chapterAfter));
      EXPECT_EQ(!r["data"].isNone(), k.dataKept);
      if (std::string(k.result) == "true") {
        EXPECT_GT(r["updated"].asReal(), before);
        EXPECT_EQ(r["updated"].type(), vz::plist::Type::Real);
      }
      if (!k.stored && k.chapterAfter > 0) { EXPECT_EQ(r.dictionary()->size(), 2u) << "only chapter and updated"; }
    }
    // The log text is the sign that a merge was asked for. Only a call that stored something asks
    // for one, so a refused position costs no cloud work.
    EXPECT_EQ(log.contains("syncCloudData"), k.merged);
    if (k.logLine) { EXPECT_TRUE(log.contains(k.logLine)); }
    if (k.merged && k.profile <= 4) { EXPECT_EQ(inCloud(key), r) << "merged into the cloud"; }
    if (k.profile > 4) { EXPECT_TRUE(inCloud(key).isNone()) << "the merge visits 1 to 4 only"; }
    // Needed inside the loop, since the next begin deletes the defaults file and starts the host
    // again.
    world.stop();
  }
}

// Profiles below 1 share one position held in memory, which starts at 1; that is why -3 and 0 act
// on the same value. Unlike a stored profile it can also go back: it moves from 1 to 9 and then,
// with 0 read as 1, to 1 again. The answer is false when the position is already the one asked
// for.
TEST_F(Profiles, ProfileZeroLivesInMemory) {
  begin();
  vz::LogCapture log;
  EXPECT_EQ(call("setProfilePos", {N(0), N(1)}), "false") << "already at 1";
  EXPECT_TRUE(log.contains("currentChapterPosition: 1, to: 1"));
  EXPECT_EQ(call("setProfilePos", {N(-3), N(9)}), "true");
  EXPECT_EQ(c->profiles().currentChapterPosition(), 9);
  EXPECT_EQ(call("setProfilePos", {N(0), N(0)}), "true");
  EXPECT_EQ(c->profiles().currentChapterPosition(), 1);
  EXPECT_TRUE(local("profile_0").isNone());
  EXPECT_FALSE(log.contains("syncCloudData"));
  EXPECT_EQ(call("getProfileChapter", {N(0)}), "1");
  EXPECT_EQ(call("getProfileManualTip", {N(0)}), "true");
  EXPECT_EQ(call("getResumeData", {N(0), N(1)}), "null");
}

// The chapter passed in is matched against the stored one, so data for chapter 5 cannot be
// attached to a record at chapter 4. The two early exits differ from that mismatch: without a
// record, or for profile 0, the call ends before the merge, while a mismatch still merges.
TEST_F(Profiles, DoSaveOnTheRecordsChapterOnly) {
  struct Case {
    const char* what;
    int profile, chapter;
    bool stored;
    bool merged;
  };
  const Case cases[] = {
      {"the record's chapter", 1, 4, true, true},
      {"another chapter stores nothing but merges", 1, 5, false, true},
      {"an empty slot does nothing at all", 2, 4, false, false},
      {"profile 0 does nothing at all", 0, 4, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Only profile 1 is seeded, which makes profile 2 the empty slot of the third case. The save
    // must not create a record there.
    begin({{"profile_1", Value(rec(4, 1, "old"))}});
    vz::LogCapture log;
    call("doSave", {N(k.profile), N(k.chapter), S("new")});
    EXPECT_EQ(local("profile_1")["data"], Value(k.stored ? "new" : "old"));
    EXPECT_EQ(log.contains("Doing Save: 1: 4, data:new"), k.stored);
    EXPECT_EQ(log.contains("syncCloudData"), k.merged);
    EXPECT_TRUE(local("profile_2").isNone());
    // Resume data whatever chapter is asked for.
    EXPECT_EQ(call("getResumeData", {N(1), N(17)}), k.stored ? "\"new\"" : "\"old\"");
    EXPECT_EQ(call("getResumeData", {N(2), N(4)}), "null");
    world.stop();
  }
}

TEST_F(Profiles, ManualTip) {
  struct Case {
    const char* what;
    std::optional<Dictionary> stored;
    bool tip;
    bool before;   // getProfileManualTip before
    bool written;  // record and "updated" changed, merged
  };
  Dictionary withTip = rec(2, 1);
  withTip["manualTip"] = Value(1);
  Dictionary withOther = rec(2, 1);
  withOther["manualTip"] = Value(7);
  // A tip that was never set differs from one set to false, so the first false is written as 0. A
  // stored 7 reads as not set, yet clearing it writes nothing. An empty slot reads as true and
  // gets no record.
  const Case cases[] = {
      {"never set, set", rec(2, 1), true, false, true},
      {"never set, false is still written", rec(2, 1), false, false, true},
      {"already set", withTip, true, true, false},
      {"set, cleared", withTip, false, true, true},
      {"a value other than 1 is not set", withOther, false, false, false},
      {"empty slot", std::nullopt, true, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Dictionary seed;
    if (k.stored) seed["profile_1"] = Value(*k.stored);
    begin(seed);
    EXPECT_EQ(call("getProfileManualTip", {N(1)}), k.before ? "true" : "false");
    vz::LogCapture log;
    call("setProfileManualTip", {N(1), B(k.tip)});
    EXPECT_TRUE(log.contains(std::string("ANE setProfileManualTip: ") + (k.tip ? "1" : "0")));
    EXPECT_EQ(log.contains(k.tip ? "Setting manualTop: 1 1" : "Setting manualTop: 0 0"), k.written);
    EXPECT_EQ(log.contains("syncCloudData"), k.written);
    if (k.stored) {
      // The seeded records carry the time 1, so a later time shows that the record was rewritten.
      EXPECT_EQ(local("profile_1")["updated"].asReal() > 1, k.written);
      if (k.written) { EXPECT_EQ(local("profile_1")["manualTip"], Value(k.tip ? 1 : 0)); }
      // Without a write the answer has to stay what it was before the call, whatever tip was
      // passed.
      EXPECT_EQ(call("getProfileManualTip", {N(1)}), (k.written ? k.tip : k.before) ? "true" : "false");
    } else {
      EXPECT_TRUE(local("profile_1").isNone());
    }
    world.stop();
  }
}

TEST_F(Profiles, ForceProfile) {
  struct Case {
    const char* what;
    std::optional<Dictionary> stored;
    int profile, chapter;
  };
  // None of the limits of setProfilePos apply here: the chapter may go back from 9 to 2 or even be
  // -4. The new record carries a reset time, and that lets it win the merge against an older cloud
  // record with a higher chapter.
  const Case cases[] = {
      {"backwards, data dropped", rec(9, 1, "d"), 1, 2},
      {"an empty slot", std::nullopt, 2, 5},
      {"any number is stored", rec(3, 1), 1, -4},
      {"profile 0 only merges", std::nullopt, 0, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string key = "profile_" + std::to_string(k.profile);
    Dictionary seed;
    if (k.stored) seed[key] = Value(*k.stored);
    begin(seed);
    vz::LogCapture log;
    call("forceProfile", {N(k.profile), N(k.chapter)});
    EXPECT_TRUE(log.contains("c forcing " + std::to_string(k.profile) + " to " + std::to_string(k.chapter)));
    EXPECT_TRUE(log.contains("syncCloudData"));
    // The position in memory stays at its starting 1, also for profile 0, where the forced chapter
    // is stored nowhere.
    EXPECT_EQ(c->profiles().currentChapterPosition(), 1);
    Value r = local(key);
    if (k.profile < 1) {
      EXPECT_TRUE(r.isNone());
    } else {
      EXPECT_EQ(r["chapter"], Value(k.chapter));
      EXPECT_TRUE(r["data"].isNone());
      ASSERT_TRUE(r["cleanSlate"].real());
      // If the update time lay before the reset time, the record would count as older than its own
      // reset.
      EXPECT_GE(r["updated"].asReal(), r["cleanSlate"].asReal());
      EXPECT_EQ(inCloud(key), r);
    }
    world.stop();
  }
}

// Selecting a profile copies its stored chapter into the in-memory position: profile 2 brings 8.
// Profile 3 has a record but no chapter, so the 8 stays. The selection itself goes to the local
// defaults alone and asks for no merge, so each device keeps its own.
TEST_F(Profiles, SelectionStaysOnTheDevice) {
  begin({{"profile_2", Value(rec(8, 1))}, {"profile_3", Value(Dictionary{{"data", Value("x")}})}});
  EXPECT_EQ(call("getSelectedProfile"), "1") << "before any selection";
  vz::LogCapture log;
  call("setSelectedProfile", {N(0)});
  EXPECT_TRUE(local("selectedProfile").isNone()) << "0 never reaches the controller";
  call("setSelectedProfile", {N(2)});
  EXPECT_EQ(call("getSelectedProfile"), "2");
  EXPECT_EQ(c->profiles().currentChapterPosition(), 8);
  call("setSelectedProfile", {N(3)});
  EXPECT_EQ(c->profiles().currentChapterPosition(), 8) << "a record without a chapter leaves profile 0";
  call("setSelectedProfile", {N(4)});
  EXPECT_EQ(call("getSelectedProfile"), "4");
  EXPECT_FALSE(log.contains("syncCloudData"));
  EXPECT_TRUE(inCloud("selectedProfile").isNone());
}

// A record without a chapter and an empty slot both answer 0, so the result alone does not tell
// them apart. The log does: the second number of the "profile" line is the record's reference, and
// it is 0 for the empty slot.
TEST_F(Profiles, GetProfileChapterAndItsLog) {
  begin({{"profile_1", Value(rec(5, 1))}, {"profile_2", Value(Dictionary{{"data", Value("x")}})}});
  vz::LogCapture log;
  EXPECT_EQ(call("getProfileChapter", {N(1)}), "5");
  EXPECT_TRUE(log.contains("chapter  1 : 5"));
  EXPECT_EQ(call("getProfileChapter", {N(2)}), "0") << "a record without a chapter";
  EXPECT_EQ(call("getProfileChapter", {N(3)}), "0") << "an empty slot";
  EXPECT_TRUE(log.contains("profile  3 : 0"));
  EXPECT_FALSE(log.contains("profile  1 : 0")) << "a record's reference is not 0";
}

TEST_F(Profiles, WrongShapesNeverCrashAndCountAsMissing) {
  // The kinds are wrong on purpose: the chapter "7" is a string and is not converted, and the data
  // 3 is a number and so is not returned as resume data.
  Dictionary stringChapter{{"chapter", Value("7")}, {"updated", Value(5.0)}, {"data", Value(3)}};
  begin({{"profile_1", Value("not a record")}, {"profile_2", Value(stringChapter)}},
        {{"profile_3", Value(vz::plist::Array{Value(1)})}, {"profile_4", Value(Dictionary{{"chapter", Value(2)}})}});
  vz::LogCapture log;
  EXPECT_EQ(call("getProfileChapter", {N(1)}), "0");
  EXPECT_EQ(call("getProfileChapter", {N(2)}), "0");
  EXPECT_EQ(call("getResumeData", {N(2), N(1)}), "null");
  EXPECT_TRUE(log.containsPrefix("profile record profile_1 is a"));
  EXPECT_TRUE(log.containsPrefix("profile record profile_2: \"chapter\" is a"));
  EXPECT_EQ(call("setProfilePos", {N(2), N(3)}), "true") << "a chapter of the wrong kind counts as none";
  EXPECT_EQ(local("profile_2")["chapter"], Value(3));
  // The merge took the cloud's profile_4 (no "updated": time 0) and kept the
  // local profile_3 slot empty (the cloud's is no record).
  EXPECT_EQ(local("profile_4"), Value(Dictionary{{"chapter", Value(2)}}));
  EXPECT_TRUE(local("profile_3").isNone());
}

// With clear_saves set, creating the controller removes the four profile records. The selected
// profile and the rating flag are left alone.
TEST_F(Profiles, ClearProfilesIsOneWriteOfEachStore) {
  Dictionary seed{{"selectedProfile", Value(3)}, {"didRate1", Value(1)}, {"clear_saves", Value(true)}};
  for (int i = 1; i <= 4; ++i) seed["profile_" + std::to_string(i)] = Value(rec(i, 1));
  begin(seed);
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(local("profile_" + std::to_string(i)).isNone());
  EXPECT_EQ(local("selectedProfile"), Value(3));
  EXPECT_EQ(local("didRate1"), Value(1));
  // The flag is put back to false, since the next start would otherwise clear the profiles again.
  EXPECT_EQ(local("clear_saves"), Value(false));
  // With a store installed before creation the cloud is cleared in one write.
  world.stop();
  // The first half left the flag false, so it is set again while the host is stopped.
  vz::UserDefaults(world.defaultsPath()).setBool("clear_saves", true);
  ASSERT_TRUE(world.start());
  auto store = std::make_shared<vz::cloud::RecordingKVStore>();
  for (int i = 1; i <= 4; ++i) store->setObject("profile_" + std::to_string(i), Value(rec(i, 1)));
  store->clearCalls();
  vz::cloud::setDefaultStore(store);
  world.initialise();
  auto calls = store->calls();
  ASSERT_FALSE(calls.empty());
  // The clear has to be the first thing asked of the cloud. A merge before it would find records
  // there and none locally, and would bring the old ones back.
  EXPECT_EQ(calls[0].op, "sets");
  EXPECT_EQ(calls[0].value.dictionary()->size(), 4u);
  EXPECT_EQ(store->values().count("profile_1"), 0u);
}

// --- The merge ---------------------------------------------------------------

TEST_F(Profiles, MergeRecordRule) {
  // A common base for the times; the cases matter only by their offsets from it.
  const double T = 800000000;
  struct Case {
    const char* what;
    std::optional<Dictionary> local, cloud;
    const char* winner;  // "local", "cloud" or "none" (nothing written)
  };
  // A record updated before the other side's reset loses first, whatever its chapter: with a local
  // reset at T + 10, the cloud's chapter 9 from T + 5 loses to chapter 1. If neither is that old,
  // the higher chapter wins, and between equal chapters the later update. When both are equal
  // nothing is written, even though the data differ.
  const Case cases[] = {
      {"only local", rec(2, T), std::nullopt, "local"},
      {"only cloud", std::nullopt, rec(2, T), "cloud"},
      {"cloud predates the local reset", rec(1, T + 10, nullptr, T + 10), rec(9, T + 5), "local"},
      {"local predates the cloud reset", rec(9, T + 5), rec(1, T + 10, nullptr, T + 10), "cloud"},
      {"both after the reset: progress", rec(3, T + 20, nullptr, T + 10), rec(4, T + 15), "cloud"},
      {"progress beats recency", rec(5, T), rec(4, T + 100), "local"},
      {"equal chapters, later cloud", rec(4, T, "l"), rec(4, T + 1, "c"), "cloud"},
      {"equal chapters, later local", rec(4, T + 1, "l"), rec(4, T, "c"), "local"},
      {"equal chapters and times", rec(4, T, "l"), rec(4, T, "c"), "none"},
      {"no updated loses to any reset", Dictionary{{"chapter", Value(9)}}, rec(1, T, nullptr, T), "cloud"},
      {"no chapter loses", Dictionary{{"updated", Value(T + 50)}}, rec(1, T), "cloud"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Dictionary local0, cloud0;
    if (k.local) local0["profile_2"] = Value(*k.local);
    if (k.cloud) cloud0["profile_2"] = Value(*k.cloud);
    begin(local0, cloud0);
    const std::string w = k.winner;
    // The winner is expected in both stores as a whole record; fields of the two sides are not
    // mixed.
    Value expected = w == "local" ? Value(*k.local) : w == "cloud" ? Value(*k.cloud) : Value();
    if (w == "none") {
      EXPECT_EQ(local("profile_2"), Value(*k.local));
      EXPECT_EQ(inCloud("profile_2"), Value(*k.cloud));
      EXPECT_EQ(cloud->writeCount(), 0);
    } else {
      EXPECT_EQ(local("profile_2"), expected);
      EXPECT_EQ(inCloud("profile_2"), expected);
    }
    // The creation's synchronize, and one more only when the cloud was written.
    EXPECT_EQ(cloud->synchronizeCount(), w == "local" ? 2 : 1);
    // Forgets the first merge, so the second one is counted alone. A merge that kept writing would
    // have stores on several devices answering each other without end.
    cloud->clearCalls();
    c->syncCloudData();
    EXPECT_EQ(cloud->writeCount(), 0) << "a merge run again finds nothing to do";
    world.stop();
  }
}

TEST_F(Profiles, MergeRatingFlag) {
  struct Case {
    std::optional<int> local, cloud;
    std::optional<int> after;
  };
  // The larger number wins in either direction: 0 and 1 give 1, 2 and 1 give 2. Missing on both
  // sides stays missing and does not become 0.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt}, {1, std::nullopt, 1}, {std::nullopt, 1, 1},
      {0, 1, 1},                                  {2, 1, 2},            {1, 1, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << (k.local ? *k.local : -1) << " / " << (k.cloud ? *k.cloud : -1));
    Dictionary l, cl;
    if (k.local) l["didRate1"] = Value(*k.local);
    if (k.cloud) cl["didRate1"] = Value(*k.cloud);
    begin(l, cl);
    Value after = k.after ? Value(*k.after) : Value();
    EXPECT_EQ(local("didRate1"), after);
    EXPECT_EQ(inCloud("didRate1"), after);
    world.stop();
  }
}

// The first call answers true and records didRate1 as 1, locally and in the cloud. The second half
// begins with an empty defaults file and that cloud value, as another device of the same player
// would.
TEST_F(Profiles, ShouldShowRateOncePerPlayer) {
  begin({}, {});
  EXPECT_EQ(call("shouldShowRate"), "true");
  EXPECT_EQ(inCloud("didRate1"), Value(1));
  EXPECT_EQ(call("shouldShowRate"), "false");
  world.stop();
  // A cloud value merged in answers false without a call here.
  begin({}, {{"didRate1", Value(1)}});
  EXPECT_EQ(call("shouldShowRate"), "false");
}

// A peer's value that the local defaults could not keep (nested past the
// reader's depth once under the top dictionary, or making the file larger
// than the reader takes) is refused at the merge, logged, and changes
// nothing local; the other records still merge.
TEST_F(Profiles, APeersValueOverTheReadersLimitsIsRefusedAtTheMerge) {
  Value deep = Value(vz::plist::Array{});
  // One empty array and 510 turns of the loop give 511 nested arrays. The record around them makes
  // 512 levels, and the file's top dictionary takes it to 513.
  for (int i = 1; i < 511; ++i) deep = Value(vz::plist::Array{deep});  // 511 + the record + the top: 513
  Dictionary deepRecord = rec(9, 5);
  deepRecord["history"] = deep;
  // Each string is 40 times 1,048,576 characters. The first one alone is accepted, and the second
  // is refused because of what the file already holds by then, so the order in which the profiles
  // are merged decides which one stays local.
  Dictionary big1 = rec(9, 5, std::string(40u << 20, 'a').c_str());
  Dictionary big2 = rec(9, 5, std::string(40u << 20, 'b').c_str());
  struct Case {
    const char* what;
    Dictionary cloudValues;
    const char* refused;  // key
  };
  const Case cases[] = {
      {"512 levels deep", {{"profile_1", Value(deepRecord)}, {"profile_3", Value(rec(2, 5))}}, "profile_1"},
      {"two 40 MB values", {{"profile_1", Value(big1)}, {"profile_2", Value(big2)}, {"profile_3", Value(rec(2, 5))}},
       "profile_2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Opened before begin, because the refusal is logged while the controller is being created.
    vz::LogCapture log;
    begin({{"profile_1", Value(rec(1, 1, "mine"))}, {"profile_2", Value(rec(1, 1, "mine too"))}}, k.cloudValues);
    EXPECT_TRUE(log.contains(std::string("syncCloudData: ") + k.refused +
                             " from the cloud store is over the property-list limits; the local one stays"));
    EXPECT_EQ(local(k.refused), Value(rec(1, 1, k.refused == std::string("profile_1") ? "mine" : "mine too")));
    EXPECT_EQ(local("profile_3"), Value(rec(2, 5))) << "the other records still merge";
    // What was written is what the next start reads.
    vz::LogCapture reopen;
    vz::UserDefaults again(world.defaultsPath());
    EXPECT_FALSE(reopen.containsPrefix("user defaults: ")) << "the file would be moved aside";
    world.stop();
  }
}

TEST_F(Profiles, MergeGatesAndFaults) {
  struct Case {
    const char* what;
    bool offICloud;
    const char* bundleId;
    bool offline, damaged;
    const char* logLine;
  };
  // The first two cases switch the merge off before it logs anything. The other two enter it, find
  // the store unusable and stop with a logged reason. The local change must succeed in all four.
  const Case cases[] = {
      {"off_icloud", true, "com.quorvantix.vuvaziv", false, false, nullptr},
      {"demo edition", false, "com.quorvantix.demo", false, false, nullptr},
      {"no account", false, "com.quorvantix.vuvaziv", true, false, "icloud store not found"},
      {"damaged store", false, "com.quorvantix.vuvaziv", false, true,
       "syncCloudData: the cloud store cannot be read now; nothing merged"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    world.options.bundleId = k.bundleId;
    // The lambda holds k by reference, which works because begin calls it within the same turn of
    // the loop.
    prepare = [&](vz::cloud::RecordingKVStore& store) {
      store.offline = k.offline;
      store.damaged = k.damaged;
    };
    begin({{"off_icloud", Value(k.offICloud)}, {"profile_1", Value(rec(2, 1))}},
          {{"profile_2", Value(rec(3, 1))}});
    // Leaves out what creation asked of the store, so the count below belongs to setProfilePos
    // alone.
    cloud->clearCalls();
    vz::LogCapture log;
    EXPECT_EQ(call("setProfilePos", {N(1), N(4)}), "true");
    EXPECT_EQ(cloud->writeCount(), 0);
    EXPECT_TRUE(local("profile_2").isNone()) << "nothing pulled";
    EXPECT_EQ(local("profile_1")["chapter"], Value(4)) << "the local record is kept";
    if (k.logLine) { EXPECT_TRUE(log.contains(k.logLine)); }
    if (k.offICloud || std::string(k.bundleId).find("demo") != std::string::npos) {
      EXPECT_FALSE(log.contains("syncCloudData"));
    }
    // An external change merges nothing either.
    cloud->deliverOnPostingThread = true;
    cloud->changeExternally({{"profile_3", Value(rec(1, 1))}});
    world.host()->tick(0);
    EXPECT_TRUE(local("profile_3").isNone());
    world.stop();
  }
}

TEST_F(Profiles, ExternalChangesAndOffThreadCallsMergeOnTheMainThread) {
  begin();
  vz::LogCapture log;
  cloud->changeExternally({{"profile_2", Value(rec(6, 1))}});  // posted from a worker thread
  // The notice arrives from a worker at an unknown moment and the merge then waits for the main
  // queue, so each try runs a tick before looking at the file.
  eventually([&] { world.host()->tick(0); return !local("profile_2").isNone(); }, std::chrono::seconds(10));
  EXPECT_EQ(local("profile_2")["chapter"], Value(6));
  EXPECT_TRUE(log.contains("updateKVStoreItems"));

  // A merge asked for on another thread waits for the main queue.
  cloud->setObject("profile_3", Value(rec(2, 1)));
  // After the join the call has surely returned, yet profile_3 is still absent: the calling thread
  // only queues the merge, and the next tick runs it.
  std::thread([this] { c->syncCloudData(); }).join();
  EXPECT_TRUE(local("profile_3").isNone());
  world.host()->tick(0);
  EXPECT_EQ(local("profile_3")["chapter"], Value(2));
}

}  // namespace
}  // namespace vz::test
