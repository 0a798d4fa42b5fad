// The redis store behind Sentinel, as two devices (vuvaziv script processes)
// use it: a primary, its replica and a Sentinel of the test's own on free
// ports; the primary is killed in the middle of the session. And a password
// given in the URL, which reaches the server and never the log.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/cloud/cloud.h"
#include "platform/defaults/plist_value.h"
#include "tests/support/files.h"
#include "tests/support/redis_server.h"
#include "tests/support/temp_dir.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kApp = "com.quorvantix.vuvaziv";
const char* const kHash = "vuvaziv:kv:com.quorvantix.vuvaziv:player";

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// A redis-server (a replica or a Sentinel) with the test's arguments, stopped by its PID.
class RedisProcess {
 public:
  RedisProcess(std::vector<std::string> args, int port) : port_(port) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "redis-server", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (auto until = Clock::now() + 20s; pid_ > 0 && Clock::now() < until; std::this_thread::sleep_for(20ms))
      if (RedisServer::answers(port_)) return;
    stop();
  }
  ~RedisProcess() { stop(); }
  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

// One command's reply as text lines (an array's elements, or the one value).
std::vector<std::string> ask(int port, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  timeval tv{1, 0};
  redisContext* c = redisConnectWithTimeout("127.0.0.1", port, tv);
  if (!c || c->err) {
    if (c) redisFree(c);
    return out;
  }
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  auto* r = static_cast<redisReply*>(redisCommandArgv(c, int(argv.size()), argv.data(), lens.data()));
  if (r && r->type == REDIS_REPLY_ARRAY) {
    for (size_t i = 0; i < r->elements; ++i)
      out.push_back(r->element[i]->str ? std::string(r->element[i]->str, r->element[i]->len) : "");
  } else if (r && r->str) {
    out.push_back(std::string(r->str, r->len));
  } else if (r && r->type == REDIS_REPLY_INTEGER) {
    out.push_back(std::to_string(r->integer));
  }
  if (r) freeReplyObject(r);
  redisFree(c);
  return out;
}

// A profile record's "data" on the server at `port` ("" when none).
std::string storedData(int port, int profile) {
  std::vector<std::string> v = ask(port, {"HGET", kHash, "profile_" + std::to_string(profile)});
  if (v.empty()) return "";
  std::optional<plist::Value> record = vz::cloud::parseStoredBytes(v[0]);
  if (!record) return "";
  const plist::Value data = (*record)["data"];
  return data.string() ? *data.string() : "";
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds within = 30s) {
  for (auto until = Clock::now() + within; Clock::now() < until; std::this_thread::sleep_for(20ms))
    if (done()) return true;
  return done();
}

// A device: `vuvaziv script -`, asked one statement at a time.
class Device {
 public:
  Device(const fs::path& dir, const std::string& name, const std::string& cloud) : log_(dir / (name + ".log")) {
    std::vector<std::string> args = {VZ_CLI, "script", "-", "--extension", VZ_EXTENSION_LIB, "--gl", "none", "--log",
                                     "--defaults", (dir / (name + ".plist")).string(), "--cloud", cloud,
                                     "--bundle-id", kApp};
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int err = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(err, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Device() {
    if (to_ >= 0) ::close(to_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (from_ >= 0) ::close(from_);
  }
  std::string call(const std::string& fn) { return line("object " + fn + "\n"); }
  void tick() { line("tick 0.016\nprint 0\n"); }
  std::string logText() const { return readText(log_); }

 private:
  std::string line(const std::string& statement) {
    if (::write(to_, statement.data(), statement.size()) != ssize_t(statement.size())) return "";
    for (auto until = Clock::now() + 30s; Clock::now() < until;) {
      if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, size_t(n));
    }
    return "";
  }
  fs::path log_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

// Both devices play on (their main queues merge what arrives) until `d` has the data.
bool sees(Device& d, Device& other, int profile, const std::string& data) {
  return eventually([&] {
    other.tick();
    d.tick();
    return d.call("getResumeData " + std::to_string(profile) + " 1") == "\"" + data + "\"";
  });
}

// A primary, its replica and a Sentinel that watches them as "vz".
class DevicesSentinel : public ::testing::Test {
 protected:
  void SetUp() override {
    primary_ = std::make_unique<RedisServer>();
    if (!primary_->ok()) GTEST_SKIP() << primary_->why();
    replicaPort = freePort();
    sentinelPort = freePort();
    fs::create_directories(dir / "replica");
    replica_ = std::make_unique<RedisProcess>(
        std::vector<std::string>{"redis-server", "--port", std::to_string(replicaPort), "--bind", "127.0.0.1", "--dir",
                                 (dir / "replica").string(), "--save", "", "--appendonly", "no", "--loglevel",
                                 "warning", "--logfile", (dir / "replica/redis.log").string(), "--replicaof",
                                 "127.0.0.1", std::to_string(primary_->port())},
        replicaPort);
    ASSERT_TRUE(replica_->ok());
    ASSERT_TRUE(eventually([&] {
      auto info = ask(replicaPort, {"INFO", "replication"});
      return !info.empty() && info[0].find("master_link_status:up") != std::string::npos;
    }));
    {
      std::ofstream conf(dir / "sentinel.conf");
      conf << "port " << sentinelPort << "\nbind 127.0.0.1\ndir " << dir.path().string() << "\n"
           << "logfile " << (dir / "sentinel.log").string() << "\n"
           << "sentinel monitor vz 127.0.0.1 " << primary_->port() << " 1\n"
           << "sentinel down-after-milliseconds vz 1000\nsentinel failover-timeout vz 10000\n";
    }
    sentinel_ = std::make_unique<RedisProcess>(
        std::vector<std::string>{"redis-server", (dir / "sentinel.conf").string(), "--sentinel"}, sentinelPort);
    ASSERT_TRUE(sentinel_->ok());
    ASSERT_TRUE(eventually([&] { return !ask(sentinelPort, {"SENTINEL", "replicas", "vz"}).empty(); }))
        << "the Sentinel never learnt of the replica";
  }
  std::string url() const { return "redis+sentinel://127.0.0.1:" + std::to_string(sentinelPort) + "/vz/player"; }

  TempDir dir;
  std::unique_ptr<RedisServer> primary_;
  std::unique_ptr<RedisProcess> replica_, sentinel_;
  int replicaPort = 0, sentinelPort = 0;
};

TEST_F(DevicesSentinel, APrimaryKilledMidSessionLosesNothingAcknowledgedAndBothDevicesAgree) {
  RedisServer& primary = *primary_;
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

  primary.stop();
  a.call("setProfilePos 1 6");  // while the Sentinel has not yet noticed
  a.call("doSave 1 6 \"a6\"");
  ASSERT_TRUE(eventually([&] {
    auto at = ask(sentinelPort, {"SENTINEL", "get-master-addr-by-name", "vz"});
    return at.size() == 2 && at[1] == std::to_string(replicaPort);
  })) << "no failover";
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
  EXPECT_NE(a.logText().find("cloud store: the primary vz is now at 127.0.0.1:" + std::to_string(replicaPort)),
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

  ASSERT_EQ(::kill(replica_->pid(), SIGSTOP), 0);
  const auto start = Clock::now();
  EXPECT_FALSE(store->setObject("didRate1", plist::Value(2)));
  EXPECT_GE(Clock::now() - start, 1500ms) << "it waited for the replica";
  ::kill(replica_->pid(), SIGCONT);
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
