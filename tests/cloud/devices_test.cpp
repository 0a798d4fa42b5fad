// Devices as a player has them: each a `vuvaziv script` process with its own
// user defaults (--defaults) sharing one cloud store (--cloud), the folder
// backend and a real redis-server alike. The test talks to each device over
// its standard input and output, one statement at a time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "platform/cloud/cloud.h"
#include "platform/defaults/plist_value.h"
#include "platform/defaults/user_defaults.h"
#include "tests/cloud/console_device.h"
#include "tests/support/cloud_faults.h"
#include "tests/support/files.h"
#include "tests/support/redis_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/eventually.h"

namespace vz::test {
namespace {

using vz::plist::Dictionary;
using vz::plist::Value;
namespace fs = std::filesystem;

// Ticks `device` until `done` holds (up to 20 s).
template <typename F>
bool tickUntil(Device& device, F done) {
  return eventually([&] { return done() || (device.tick(), done()); });
}

// Ticks every device in turn until `done` holds (up to 20 s): a merge runs on
// a device's main queue, so each device whose change is on its way must tick.
template <typename F>
bool tickAllUntil(std::initializer_list<Device*> devices, F done) {
  return eventually([&] {
    if (done()) return true;
    for (Device* d : devices) d->tick();
    return done();
  });
}

const char* const kMergedKeys[] = {"profile_1", "profile_2", "profile_3", "profile_4", "didRate1"};

Dictionary record(int chapter, double updated, const std::string& data = "", double cleanSlate = -1) {
  Dictionary r{{"chapter", Value(chapter)}, {"updated", Value(updated)}};
  if (!data.empty()) r["data"] = Value(data);
  if (cleanSlate >= 0) r["cleanSlate"] = Value(cleanSlate);
  return r;
}

// A property-list file's top dictionary (empty when there is none yet).
Dictionary fileValues(const fs::path& file) {
  std::optional<Value> root = vz::plist::readFile(file);
  return root && root->dictionary() ? *root->dictionary() : Dictionary{};
}

struct Backend {
  const char* name;
  bool redis;
};
void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

class Devices : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam().redis) {
      server_ = std::make_unique<RedisServer>();
      if (!server_->ok()) GTEST_SKIP() << server_->why();
    }
  }
  std::string cloud() const {
    return GetParam().redis ? server_->url(account_) : (dir_ / ("cloud-" + account_)).string();
  }
  // The store as a third party sees it.
  Dictionary cloudValues() {
    std::string error;
    auto where = vz::cloud::parseLocation(cloud(), &error);
    where->app = kApp;
    auto store = vz::cloud::makeStore(*where);
    return store->dictionaryRepresentation().value_or(Dictionary{});
  }
  // Seeds a device's user defaults before it starts.
  void seed(const std::string& name, const Dictionary& values) {
    vz::UserDefaults prefs(dir_ / (name + ".plist"));
    for (const auto& [k, v] : values) prefs.setObject(k, v);
  }
  // A started device; with `settle`, its defaults file and the cloud agree
  // (its first merge has landed where the two differed before it).
  std::unique_ptr<Device> device(const std::string& name, const std::vector<std::string>& extra = {},
                                 bool settle = true) {
    auto d = std::make_unique<Device>(dir_.path(), name, cloud(), extra);
    EXPECT_EQ(d->call("icInitialise"), "true");
    if (settle) {
      EXPECT_TRUE(settled({{d.get(), name}}));
    }
    return d;
  }
  // Ticks the devices until each one's defaults file and the cloud hold the
  // same merged keys: every merge asked for has run and landed.
  bool settled(std::initializer_list<std::pair<Device*, std::string>> devices) {
    std::string differs;
    auto agree = [&] {
      Dictionary c = cloudValues();
      for (const auto& [dv, name] : devices) {
        Dictionary local = fileValues(dir_ / (name + ".plist"));
        for (const char* key : kMergedKeys)
          if (local[key] != c[key]) {
            differs = name + " " + key + ": " + vz::plist::describe(local[key]) + " here, " +
                      vz::plist::describe(c[key]) + " in the cloud";
            return false;
          }
      }
      return true;
    };
    if (eventually([&] {
          // A frame first: the files may not show the latest calls yet.
          for (const auto& [dv, name] : devices) dv->tick();
          return agree();
        }))
      return true;
    std::string logs;
    for (const auto& [dv, name] : devices) logs += dv->logText();
    ADD_FAILURE() << "never settled: " << differs << "\n" << logs.substr(logs.size() > 3000 ? logs.size() - 3000 : 0);
    return false;
  }

  TempDir dir_;
  std::unique_ptr<RedisServer> server_;
  std::string account_ = "player";
};

TEST_P(Devices, AFreshInstallPullsEveryCloudRecordAndTheRatingFlag) {
  auto a = device("a");
  EXPECT_EQ(a->call("setProfilePos 1 3"), "true");
  EXPECT_EQ(a->call("setProfilePos 2 5"), "true");
  a->call("doSave 2 5 \"at the mill\"");
  a->call("setProfileManualTip 2 true");
  EXPECT_EQ(a->call("shouldShowRate"), "true");
  EXPECT_TRUE(tickUntil(*a, [&] {
    Dictionary c = cloudValues();
    return c["didRate1"] == Value(1) && c["profile_2"]["manualTip"] == Value(1);
  }));
  a->close();

  auto b = device("b");
  EXPECT_EQ(b->call("getProfileChapter 1"), "3");
  EXPECT_EQ(b->call("getProfileChapter 2"), "5");
  EXPECT_EQ(b->call("getResumeData 2 5"), "\"at the mill\"");
  EXPECT_EQ(b->call("getProfileManualTip 2"), "true");
  EXPECT_EQ(b->call("getProfileChapter 3"), "0");
  EXPECT_EQ(b->call("shouldShowRate"), "false") << "rated on the other device";
}

TEST_P(Devices, RecordRuleAcrossDevices) {
  const double T = 800000000.0;
  struct Case {
    const char* what;
    Dictionary first;   // device a's record, pushed to the cloud first
    Dictionary second;  // device b's record, merged against it
    Dictionary winner;
  };
  const Case cases[] = {
      {"a forced reset beats the further-advanced copy", record(2, T + 20, "", T + 20), record(12, T + 5, "far"),
       record(2, T + 20, "", T + 20)},
      {"a forced reset beats the further-advanced copy, the other way", record(12, T + 5, "far"),
       record(2, T + 20, "", T + 20), record(2, T + 20, "", T + 20)},
      {"the further copy beats a forced reset it came after", record(2, T + 20, "", T + 20),
       record(9, T + 30, "went on"), record(9, T + 30, "went on")},
      {"progress beats recency", record(6, T, "older but further"), record(4, T + 100, "newer"),
       record(6, T, "older but further")},
      {"equal chapters: the later change", record(4, T, "earlier"), record(4, T + 10, "later"),
       record(4, T + 10, "later")},
      {"equal chapters: the later change, the other way", record(4, T + 10, "later"), record(4, T, "earlier"),
       record(4, T + 10, "later")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string a = "a" + std::to_string(n), b = "b" + std::to_string(n);
    const std::string key = "profile_" + std::to_string(1 + n % 4);
    account_ = "rule" + std::to_string(n);  // a store of the case's own
    ++n;
    seed(a, {{key, Value(c.first)}});
    seed(b, {{key, Value(c.second)}});
    auto devA = device(a);
    EXPECT_EQ(cloudValues()[key], Value(c.first));
    auto devB = device(b);
    EXPECT_EQ(cloudValues()[key], Value(c.winner));
    // Device a learns it from the notification alone.
    ASSERT_TRUE(tickUntil(*devA, [&] {
      return vz::UserDefaults(dir_ / (a + ".plist")).objectForKey(key) == Value(c.winner);
    })) << "device a never took the winner";
    EXPECT_EQ(vz::UserDefaults(dir_ / (b + ".plist")).objectForKey(key), Value(c.winner));
  }
}

TEST_P(Devices, ADamagedCloudWipesNoDevicesProfiles) {
  auto a = device("a");
  EXPECT_EQ(a->call("setProfilePos 1 7"), "true");
  EXPECT_EQ(a->call("setProfilePos 2 3"), "true");
  EXPECT_TRUE(tickUntil(*a, [&] { return cloudValues()["profile_2"]["chapter"] == Value(3); }));
  a->close();
  // The cloud's copy of profile_1 (redis) or the whole cloud file (folder) is damaged.
  if (GetParam().redis) {
    const std::string cmd = "redis-cli -p " + std::to_string(server_->port()) +
                            " HSET vuvaziv:kv:" + std::string(kApp) + ":player profile_1 garbage > /dev/null";
    if (std::system("command -v redis-cli > /dev/null") != 0) GTEST_SKIP() << "redis-cli is not installed";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  } else {
    const fs::path file = dir_ / "cloud-player" / kApp / "default.plist";
    writeFile(file, "bplist00 torn");
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  seed("b", {{"profile_1", Value(record(4, 800000000.0, "b's own"))}});
  auto b = device("b", {}, false);
  EXPECT_TRUE(tickUntil(*b, [&] {
    return b->logText().find("[profiles] syncCloudData: the cloud store cannot be read now; nothing merged") != std::string::npos;
  }));
  EXPECT_EQ(b->call("getResumeData 1 4"), "\"b's own\"") << "the damaged copy was not merged";
  // The next merges start from what is left; every device's records come back up.
  b->call("doSave 1 -1 \"\"");
  EXPECT_TRUE(tickUntil(*b, [&] { return cloudValues()["profile_1"]["data"] == Value("b's own"); }));
  a = device("a");
  EXPECT_EQ(a->call("getProfileChapter 1"), "7");
  EXPECT_EQ(a->call("getProfileChapter 2"), "3");
  Dictionary c = cloudValues();
  EXPECT_EQ(c["profile_1"]["chapter"], Value(7)) << "the further chapter, from device a";
  EXPECT_EQ(c["profile_2"]["chapter"], Value(3));
  EXPECT_TRUE(tickAllUntil({a.get(), b.get()}, [&] { return b->call("getProfileChapter 1") == "7"; }));
}

TEST_P(Devices, AChangeOnOneDeviceReachesTheOtherThroughTheNotification) {
  auto a = device("a");
  // A record of b's own that the cloud lacks: b is settled only once its
  // first merge has landed, so a's change can reach b through the notice alone.
  seed("b", {{"profile_4", Value(record(2, 700000000.0, "b's"))}});
  auto b = device("b");
  const size_t logged = b->logText().size();
  EXPECT_EQ(a->call("setProfilePos 3 7"), "true");
  a->call("doSave 3 7 \"x\"");
  EXPECT_TRUE(tickAllUntil({a.get(), b.get()}, [&] { return b->call("getResumeData 3 7") == "\"x\""; }));
  EXPECT_EQ(b->call("getProfileChapter 3"), "7");
  EXPECT_NE(b->logText().find("updateKVStoreItems", logged), std::string::npos);
  // And back.
  EXPECT_EQ(b->call("setProfilePos 3 8"), "true");
  EXPECT_TRUE(tickAllUntil({a.get(), b.get()}, [&] { return a->call("getProfileChapter 3") == "8"; }));
  EXPECT_EQ(a->call("getResumeData 3 8"), "null") << "moving on dropped the resume data on both";
}

TEST_P(Devices, OffICloudAndTheDemoEditionMergeNothing) {
  auto a = device("a");
  EXPECT_EQ(a->call("setProfilePos 1 6"), "true");
  EXPECT_TRUE(tickUntil(*a, [&] { return cloudValues()["profile_1"]["chapter"] == Value(6); }));

  seed("off", {{"off_icloud", Value(true)}});
  auto off = device("off", {}, false);
  off->tick();
  EXPECT_EQ(off->call("getProfileChapter 1"), "0") << "nothing pulled";
  EXPECT_EQ(off->call("setProfilePos 2 4"), "true");
  off->tick();
  EXPECT_EQ(cloudValues().count("profile_2"), 0u) << "nothing pushed";
  EXPECT_NE(off->logText().find("should NOT sync: 1"), std::string::npos);
  EXPECT_EQ(off->logText().find("syncCloudData"), std::string::npos);

  auto demo = device("demo", {"--bundle-id", "com.quorvantix.vuvaziv.demo"}, false);
  demo->tick();
  EXPECT_EQ(demo->call("getProfileChapter 1"), "0") << "nothing pulled";
  EXPECT_EQ(demo->call("setProfilePos 3 4"), "true");
  demo->tick();
  EXPECT_EQ(cloudValues().count("profile_3"), 0u) << "nothing pushed";
  EXPECT_NE(demo->logText().find("Demo Version"), std::string::npos);
  // The demo's start erased the profiles of its own store, never the full game's.
  EXPECT_EQ(cloudValues().count("profile_1"), 1u);
}

// A few hundred mixed operations on two devices, merged as they go; at the
// end both agree on every key and no chapter went back but by forceProfile.
TEST_P(Devices, RandomOperationsOnTwoDevicesAgreeAndNeverGoBack) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::unique_ptr<Device> dev[2] = {device("a"), device("b")};
  // What each device's user defaults showed last, per profile: chapter and "cleanSlate".
  std::pair<int64_t, double> seen[2][5] = {};
  for (int step = 0; step < 300; ++step) {
    const int d = pick(0, 1), p = pick(1, 4);
    const int op = pick(0, 99);
    Device& dv = *dev[d];
    if (op < 40) {
      dv.call("setProfilePos " + std::to_string(p) + " " + std::to_string(pick(0, 18)));
    } else if (op < 60) {
      dv.call("doSave " + std::to_string(p) + " " + dv.call("getProfileChapter " + std::to_string(p)) + " \"s" +
              std::to_string(step) + "\"");
    } else if (op < 66) {
      dv.call("forceProfile " + std::to_string(p) + " " + std::to_string(pick(1, 18)));
    } else if (op < 74) {
      dv.call(std::string("setProfileManualTip ") + std::to_string(p) + (pick(0, 1) ? " true" : " false"));
    } else if (op < 78) {
      dv.call("shouldShowRate");
    } else {
      dv.tick();
    }
    Dictionary now = fileValues(dv.defaultsFile());
    for (int q = 1; q <= 4; ++q) {
      Value r = now["profile_" + std::to_string(q)];
      std::pair<int64_t, double> here{r["chapter"].asInteger(), r["cleanSlate"].asReal()};
      if (here.first < seen[d][q].first) {
        EXPECT_GT(here.second, seen[d][q].second)
            << "device " << d << " profile " << q << " went back at step " << step << " without a newer force";
      }
      seen[d][q] = here;
    }
  }
  // A final merge on each ("doSave" for a chapter no record has only merges), twice round.
  for (int round = 0; round < 2; ++round) {
    for (auto& dv : dev) dv->call("doSave 1 -1 \"\"");
    EXPECT_TRUE(settled({{dev[0].get(), "a"}, {dev[1].get(), "b"}}));
  }
  for (auto& dv : dev) dv->close();
  Dictionary a = fileValues(dir_ / "a.plist");
  Dictionary b = fileValues(dir_ / "b.plist");
  Dictionary c = cloudValues();
  for (const char* key : {"profile_1", "profile_2", "profile_3", "profile_4", "didRate1"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(a[key], b[key]);
    EXPECT_EQ(a[key], c[key]);
  }
}

INSTANTIATE_TEST_SUITE_P(, Devices, ::testing::Values(Backend{"folder", false}, Backend{"redis", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that goes away: the device keeps playing and saving locally, says
// so once, and when the server comes back (empty: it keeps nothing on disk)
// the device's records go back up without a call.
TEST(DevicesRedis, AnOutageLosesNothingAndTheRecordsGoBackWhenTheServerReturns) {
  RedisServer server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  TempDir dir;
  Device a(dir.path(), "a", server.url("player"));
  ASSERT_EQ(a.call("icInitialise"), "true");
  EXPECT_EQ(a.call("setProfilePos 1 5"), "true");
  server.stop();
  EXPECT_EQ(a.call("setProfilePos 1 6"), "true");
  a.call("doSave 1 6 \"kept\"");
  EXPECT_EQ(a.call("getResumeData 1 6"), "\"kept\"");
  EXPECT_TRUE(tickUntil(a, [&] { return a.logText().find("icloud store not found") != std::string::npos; }));
  const std::string log = a.logText();
  size_t lines = 0;
  for (size_t at = 0; (at = log.find("[cloud] cannot reach redis", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find("icloud store not found"), std::string::npos);

  ASSERT_TRUE(server.restart());
  auto cloud = vz::cloud::makeRedisStore("127.0.0.1", server.port(), "player", kApp);
  EXPECT_TRUE(tickUntil(a, [&] { return cloud->objectForKey("profile_1")["data"] == Value("kept"); }));
  EXPECT_EQ(cloud->objectForKey("profile_1")["chapter"], Value(6));
}

// A device killed while it saves leaves the old record or the new one, whole,
// in its user defaults and in the cloud folder.
TEST(DevicesKilled, AKilledSaveLeavesWholeRecords) {
  TempDir dir;
  const std::string cloud = (dir / "cloud").string();
  std::mt19937 rng(std::random_device{}());
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Device dv(dir.path(), "k", cloud);
    dv.send("object icInitialise\n");
    std::string script;
    for (int i = 1; i <= 400; ++i) {
      const int chapter = i % 18 + 1;
      script += "object forceProfile 1 " + std::to_string(chapter) + "\n";
      script += "object doSave 1 " + std::to_string(chapter) + " \"c" + std::to_string(chapter) + "\"\n";
      if (i % 10 == 0) script += "tick 0\n";  // the merges run, so the cloud folder is written too
    }
    dv.send(script);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 60)(rng)));
    dv.kill();
    for (const fs::path& file : {dir / "k.plist", dir / "cloud" / kApp / "default.plist"}) {
      SCOPED_TRACE(file.string());
      if (!fs::exists(file)) continue;  // killed before the first write
      std::optional<Value> root = vz::plist::readFile(file);
      ASSERT_TRUE(root && root->dictionary()) << "a whole file";
      Value r = (*root)["profile_1"];
      if (r.isNone()) continue;
      ASSERT_TRUE(r.dictionary());
      ASSERT_TRUE(r["chapter"].integer());
      ASSERT_TRUE(r["updated"].real());
      ASSERT_TRUE(r["cleanSlate"].real());
      if (!r["data"].isNone()) { EXPECT_EQ(*r["data"].string(), "c" + std::to_string(*r["chapter"].integer())); }
    }
  }
}

// Without --defaults the saves are kept where the device keeps an
// application's defaults, and a second launch finds them; --defaults memory
// keeps nothing.
TEST(DevicesDefaults, SavesAreKeptAcrossLaunchesByDefault) {
  TempDir dir;
  const fs::path config = dir / "config";
  const fs::path file = config / "vuvaziv" / (std::string(kApp) + ".plist");
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    const char* second;  // what the second launch reads back
  };
  for (const Case& c : {Case{"memory", {"--defaults", "memory"}, "null"}, Case{"by default", {}, "\"kept\""}}) {
    SCOPED_TRACE(c.what);
    for (int launch = 1; launch <= 2; ++launch) {
      Device dv(dir.path(), "d", "none", c.extra, config);
      ASSERT_EQ(dv.call("icInitialise"), "true");
      if (launch == 1) {
        ASSERT_EQ(dv.call("setProfilePos 1 3"), "true");
        ASSERT_EQ(dv.call("doSave 1 3 \"kept\""), "null");
      } else {
        EXPECT_EQ(dv.call("getResumeData 1 3"), c.second);
      }
      EXPECT_EQ(dv.close(), 0);
    }
    EXPECT_EQ(fs::exists(file), c.extra.empty());
  }
  EXPECT_EQ(fileValues(file)["profile_1"]["data"], Value("kept"));
}

// The last save is written before a process that is told to end goes:
// SIGTERM or SIGINT right after "doSave" (the writer thread has had no time),
// and the process still ends by the signal.
TEST(DevicesDefaults, ASignalRightAfterASaveLeavesItOnDisk) {
  TempDir dir;
  for (int sig : {SIGTERM, SIGINT}) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(std::string(strsignal(sig)) + " " + std::to_string(round));
      fs::remove(dir / "s.plist");
      Device dv(dir.path(), "s", "none");
      ASSERT_EQ(dv.call("icInitialise"), "true");
      ASSERT_EQ(dv.call("setProfilePos 2 4"), "true");
      const std::string data = "step " + std::to_string(round) + std::string(100000, 'x');
      ASSERT_EQ(dv.call("doSave 2 4 \"" + data + "\""), "null");
      dv.kill(sig);
      EXPECT_EQ(dv.status(), 128 + sig);
      EXPECT_EQ(fileValues(dir / "s.plist")["profile_2"]["data"], Value(data));
    }
  }
}

// Seconds `run` takes.
template <typename F>
double secondsOf(F run) {
  const auto t0 = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The game never waits on the cloud: with a server that stops answering, an
// address that accepts and never answers, or the folder's lock held by
// another process, "icInitialise" and "doSave" answer at once (each fault
// lasts 4 s or more; the store's own thread waits it out), and once the fault
// is over the save reaches the cloud without a call.
TEST(DevicesFaults, TheGameNeverWaitsOnAStoreAServerOrAnotherProcess) {
  RedisServer server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  for (const char* what : {"slow", "silent", "locked"}) {
    SCOPED_TRACE(what);
    TempDir dir;
    const std::string fault = what;
    std::string cloud = server.url("faults-" + fault);
    std::optional<SilentAddress> silent;
    pid_t holder = -1;
    if (fault == "silent") {
      silent.emplace();
      ASSERT_GT(silent->port, 0);
      cloud = "redis://127.0.0.1:" + std::to_string(silent->port) + "/player";
    } else if (fault == "slow") {
      ASSERT_TRUE(inlineRedisCommand(server.port(), "CLIENT PAUSE 4000 ALL"));
    } else {
      cloud = (dir / "cloud").string();
      const fs::path lock = dir / "cloud" / kApp / ".default.lock";
      fs::create_directories(lock.parent_path());
      holder = holdLock(lock.string());
      ASSERT_GT(holder, 0);
    }
    Device dv(dir.path(), "d", cloud);
    EXPECT_LT(secondsOf([&] { EXPECT_EQ(dv.call("icInitialise"), "true"); }), 1.5);
    EXPECT_EQ(dv.call("setProfilePos 1 2"), "true");
    for (int i = 0; i < 3; ++i) {
      EXPECT_LT(secondsOf([&] { EXPECT_EQ(dv.call("doSave 1 2 \"at " + std::to_string(i) + "\""), "null"); }), 1.5);
      EXPECT_LT(secondsOf([&] { dv.tick(); }), 1.5) << "a frame waited";
    }
    EXPECT_EQ(dv.call("getResumeData 1 2"), "\"at 2\"") << "the game reads its save at once";
    if (holder > 0) {  // the other process lets go
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
      holder = -1;
    }
    if (fault != "silent") {
      std::string error;
      auto where = vz::cloud::parseLocation(cloud, &error);
      where->app = kApp;
      auto store = vz::cloud::makeStore(*where);
      EXPECT_TRUE(tickUntil(dv, [&] { return store->objectForKey("profile_1")["data"] == Value("at 2"); }))
          << "the save never reached the cloud once the fault was over";
    }
    if (holder > 0) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
  }
}

// 21,000 change notices from another device: no frame stalls, and the device
// ends with the other's last value.
TEST(DevicesFaults, AFloodOfChangeNoticesIsMergedWithoutAStall) {
  RedisServer server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  TempDir dir;
  Device dv(dir.path(), "d", server.url("flood"));
  ASSERT_EQ(dv.call("icInitialise"), "true");
  std::string error;
  auto where = vz::cloud::parseLocation(server.url("flood"), &error);
  where->app = kApp;
  auto peer = vz::cloud::makeStore(*where);
  std::atomic<bool> done{false};
  std::thread flood([&] {
    for (int i = 1; i <= 21000; ++i) peer->setObject("didRate1", Value(i));
    done = true;
  });
  double longest = 0;
  while (!done) longest = std::max(longest, secondsOf([&] { dv.tick(); }));
  flood.join();
  EXPECT_LT(longest, 1.0) << "a frame stalled on the notices";
  EXPECT_TRUE(tickUntil(dv, [&] { return fileValues(dv.defaultsFile())["didRate1"] == Value(21000); }));
  const std::string log = dv.logText();
  size_t merges = 0;
  for (size_t at = 0; (at = log.find("updateKVStoreItems", at)) != std::string::npos; ++at) ++merges;
  EXPECT_LT(merges, 21000u) << "the notices were not folded";
  RecordProperty("merges_for_21000_notices", static_cast<int>(merges));
}

// A malformed location is refused before anything runs, from the option and from $VZ_CLOUD.
TEST(DevicesOptions, AMalformedCloudLocationIsRefused) {
  TempDir dir;
  struct Case {
    std::string env, option;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"", "--cloud redis://127.0.0.1/player", 2, "vuvaziv script: --cloud needs redis://HOST:PORT/ACCOUNT"},
      {"", "--cloud redis://127.0.0.1:6379/a/b", 2, "vuvaziv script: --cloud: the account of"},
      {"VZ_CLOUD=ftp://host/x ", "", 1, "VZ_CLOUD: --cloud takes a folder, redis://HOST:PORT/ACCOUNT or none"},
      {"VZ_CLOUD=ftp://host/x ", "--cloud none", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env + c.option);
    const std::string err = (dir / "err").string();
    const std::string cmd = c.env + VZ_CLI + " script - --gl none --extension " + VZ_EXTENSION_LIB + " " + c.option +
                            " < /dev/null > /dev/null 2> " + err;
    int raw = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status);
    const std::string text = readText(err);
    if (c.message) { EXPECT_NE(text.find(c.message), std::string::npos) << text; }
  }
}

// A preferences file of this build, read by Python's plistlib.
TEST(DevicesFiles, PreferencesOpenInPythonsPlistlibWithTheRecordsTypes) {
  if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  {
    Device dv(dir.path(), "p", (dir / "cloud").string());
    ASSERT_EQ(dv.call("icInitialise"), "true");
    dv.call("setProfilePos 1 4");
    dv.call("doSave 1 4 \"r\xC3\xA9sum\xC3\xA9\"");
    dv.call("setProfileManualTip 1 true");
    dv.call("forceProfile 2 3");
    dv.call("shouldShowRate");
    dv.call("setSelectedProfile 2");
    // The merges run on the device's main queue: it ticks until the cloud has every change.
    EXPECT_TRUE(tickUntil(dv, [&] {
      Dictionary c = fileValues(dir / "cloud" / kApp / "default.plist");
      return c["didRate1"] == Value(1) && c["profile_1"]["manualTip"] == Value(1) && !c["profile_2"].isNone();
    }));
  }
  for (const fs::path& file : {dir / "p.plist", dir / "cloud" / kApp / "default.plist"}) {
    SCOPED_TRACE(file.string());
    const std::string cmd =
        "python3 -c 'import plistlib,sys\n"
        "d = plistlib.load(open(sys.argv[1], \"rb\"))\n"
        "p1, p2 = d[\"profile_1\"], d[\"profile_2\"]\n"
        "assert type(p1) is dict and type(p2) is dict\n"
        "assert type(p1[\"chapter\"]) is int and p1[\"chapter\"] == 4\n"
        "assert type(p1[\"updated\"]) is float and p1[\"updated\"] > 7e8\n"
        "assert p1[\"data\"] == \"r\\u00e9sum\\u00e9\"\n"
        "assert type(p1[\"manualTip\"]) is int and p1[\"manualTip\"] == 1\n"
        "assert type(p2[\"cleanSlate\"]) is float and p2[\"updated\"] >= p2[\"cleanSlate\"]\n"
        "assert d[\"didRate1\"] == 1\n"
        "' " + file.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

}  // namespace
}  // namespace vz::test
