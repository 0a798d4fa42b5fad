// The redis store behind Sentinel, as two devices (vuvaziv script processes)
// use it: a primary, its replica and a Sentinel of the test's own on free
// ports (redis_deployment.h); the primary is killed in the middle of the
// session. And a password given in the URL, which reaches the server and
// never the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/cloud/cloud.h"
#include "platform/defaults/plist_value.h"
#include "tests/cloud/console_device.h"
#include "tests/cloud/redis_deployment.h"
#include "tests/support/files.h"
#include "tests/support/redis_server.h"
#include "tests/support/temp_dir.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kHash = "vuvaziv:kv:com.quorvantix.vuvaziv:player";

// A profile record's "data" on the server at `port` ("" when none).
std::string storedData(int port, int profile) {
  std::vector<std::string> v = ask(port, {"HGET", kHash, "profile_" + std::to_string(profile)});
  if (v.empty()) return "";
  std::optional<plist::Value> record = vz::cloud::parseStoredBytes(v[0]);
  if (!record) return "";
  const plist::Value data = (*record)["data"];
  return data.string() ? *data.string() : "";
}

// Both devices play on (their main queues merge what arrives) until `d` has the data.
bool sees(Device& d, Device& other, int profile, const std::string& data) {
  return eventually([&] {
    other.tick();
    d.tick();
    return d.call("getResumeData " + std::to_string(profile) + " 1") == "\"" + data + "\"";
  });
}

class DevicesSentinel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!redis.ok()) GTEST_SKIP() << redis.why();
    replicaPort = redis.replicaPort();
    sentinelPort = redis.sentinelPort();
  }
  std::string url() const { return redis.url("player"); }

  TempDir dir;
  RedisDeployment redis;
  int replicaPort = 0, sentinelPort = 0;
};

TEST_F(DevicesSentinel, APrimaryKilledMidSessionLosesNothingAcknowledgedAndBothDevicesAgree) {
  Device a(dir.path(), "a", url()), b(dir.path(), "b", url());
  ASSERT_EQ(a.call("icInitialise"), "true");
  ASSERT_EQ(b.call("icInitialise"), "true");
  a.call("setProfilePos 1 3");
  a.call("doSave 1 3 \"a3\"");
  ASSERT_TRUE(sees(b, a, 1, "a3"));
  b.call("setProfilePos 2 4");
  b.call("doSave 2 4 \"b4\"");
  ASSERT_TRUE(sees(a, b, 2, "b4"));
  // Acknowledged: a write counts once the replica has it.
  EXPECT_EQ(storedData(replicaPort, 2), "b4");

  redis.killPrimary();
  a.call("setProfilePos 1 6");  // while the Sentinel has not yet noticed
  a.call("doSave 1 6 \"a6\"");
  ASSERT_TRUE(eventually([&] { return redis.failedOver(); })) << "no failover";
  // Nothing acknowledged was lost in the failover.
  EXPECT_EQ(storedData(replicaPort, 2), "b4");

  // Writes go on at the promoted replica, and each device's changes reach the other.
  b.call("setProfilePos 3 2");
  b.call("doSave 3 2 \"b2\"");
  EXPECT_TRUE(sees(a, b, 3, "b2")) << b.logText();
  EXPECT_TRUE(sees(b, a, 1, "a6")) << a.logText();
  for (int profile = 1; profile <= 3; ++profile) {
    SCOPED_TRACE("profile " + std::to_string(profile));
    a.tick();
    b.tick();
    const std::string there = a.call("getResumeData " + std::to_string(profile) + " 1");
    EXPECT_EQ(b.call("getResumeData " + std::to_string(profile) + " 1"), there);
    EXPECT_EQ("\"" + storedData(replicaPort, profile) + "\"", there);
  }
  EXPECT_NE(a.logText().find("[cloud] the primary vz is now at 127.0.0.1:" + std::to_string(replicaPort)),
            std::string::npos)
      << a.logText();
}

// A replica that does not take the write (stopped): the primary has it, but
// the write does not count as done, so the next merge makes it again.
TEST_F(DevicesSentinel, AWriteCountsAsDoneOnlyOnceTheReplicaHasIt) {
  std::string error;
  std::optional<vz::cloud::Location> where = vz::cloud::parseLocation(url(), &error);
  ASSERT_TRUE(where) << error;
  where->app = kApp;
  std::shared_ptr<vz::cloud::KVStore> store = vz::cloud::makeStore(*where);
  ASSERT_TRUE(store->setObject("didRate1", plist::Value(1)));
  EXPECT_EQ(ask(replicaPort, {"HEXISTS", kHash, "didRate1"}), std::vector<std::string>{"1"});

  ASSERT_EQ(::kill(redis.replicaPid(), SIGSTOP), 0);
  const auto start = Clock::now();
  EXPECT_FALSE(store->setObject("didRate1", plist::Value(2)));
  EXPECT_GE(Clock::now() - start, 1500ms) << "it waited for the replica";
  ::kill(redis.replicaPid(), SIGCONT);
  EXPECT_TRUE(store->setObject("didRate1", plist::Value(3)));
  EXPECT_EQ(store->objectForKey("didRate1"), plist::Value(3));
}

TEST(DevicesPassword, APasswordInTheURLSignsInAndIsNeverLogged) {
  RedisServer server("s3cr3t-pass");
  if (!server.ok()) GTEST_SKIP() << server.why();
  TempDir dir;
  const std::string port = std::to_string(server.port());
  {
    Device a(dir.path(), "a", "redis://:s3cr3t-pass@127.0.0.1:" + port + "/player");
    ASSERT_EQ(a.call("icInitialise"), "true");
    a.call("setProfilePos 1 4");
    a.call("doSave 1 4 \"signed in\"");
  }
  {
    Device wrong(dir.path(), "w", "redis://:not-it@127.0.0.1:" + port + "/player");
    ASSERT_EQ(wrong.call("icInitialise"), "true");
    EXPECT_EQ(wrong.call("getProfileChapter 1"), "0") << "nothing merged from a server that refused it";
  }
  auto store = vz::cloud::makeStore([&] {
    std::string error;
    auto where = vz::cloud::parseLocation("redis://:s3cr3t-pass@127.0.0.1:" + port + "/player", &error);
    where->app = kApp;
    return *where;
  }());
  EXPECT_EQ(store->objectForKey("profile_1")["data"], plist::Value("signed in"));
  for (const char* log : {"a.log", "w.log"}) {
    const std::string text = readText(dir / log);
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_EQ(text.find("not-it"), std::string::npos) << text;
  }
  EXPECT_NE(readText(dir / "w.log").find("refused the URL's user or password"), std::string::npos);
}

}  // namespace
}  // namespace vz::test
