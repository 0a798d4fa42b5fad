// A Redis deployment of a test's (or a benchmark's) own: a primary, one
// replica of it and a Sentinel watching them as "vz" (down after 1 s), each on
// a free port of 127.0.0.1 with its files in a temporary directory; stopped by
// their PIDs. ok() is false (why() says so) when redis-server is absent or
// the three do not come up in step.
#pragma once
#include <hiredis/hiredis.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/redis_server.h"
#include "tests/support/temp_dir.h"

namespace vz::test {

// One command's reply as text (an array's elements, or the one value); empty
// when the server does not answer.
inline std::vector<std::string> ask(int port, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  timeval tv{1, 0};
  std::unique_ptr<redisContext, void (*)(redisContext*)> c(redisConnectWithTimeout("127.0.0.1", port, tv), &redisFree);
  if (!c || c->err) return out;
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  std::unique_ptr<redisReply, void (*)(void*)> r(
      static_cast<redisReply*>(redisCommandArgv(c.get(), int(argv.size()), argv.data(), lens.data())),
      &freeReplyObject);
  if (r && r->type == REDIS_REPLY_ARRAY) {
    for (size_t i = 0; i < r->elements; ++i)
      out.push_back(r->element[i]->str ? std::string(r->element[i]->str, r->element[i]->len) : "");
  } else if (r && r->str) {
    out.push_back(std::string(r->str, r->len));
  } else if (r && r->type == REDIS_REPLY_INTEGER) {
    out.push_back(std::to_string(r->integer));
  }
  return out;
}

class RedisDeployment {
 public:
  RedisDeployment() {
    if (!primary_.ok()) {
      why_ = primary_.why();
      return;
    }
    // The primary would otherwise wait 5 s for more replicas before the first sync.
    ask(primary_.port(), {"CONFIG", "SET", "repl-diskless-sync-delay", "0"});
    replicaPort_ = RedisServer::freePort();
    sentinelPort_ = RedisServer::freePort();
    std::filesystem::create_directories(dir_ / "replica");
    replica_ =
        spawn({"redis-server", "--port", std::to_string(replicaPort_), "--bind", "127.0.0.1", "--dir",
               (dir_ / "replica").string(), "--save", "", "--appendonly", "no", "--loglevel", "warning", "--logfile",
               (dir_ / "replica/redis.log").string(), "--replicaof", "127.0.0.1", std::to_string(primary_.port())},
              replicaPort_);
    if (replica_ <= 0 || !eventually([&] {
          auto info = ask(primary_.port(), {"INFO", "replication"});
          return !info.empty() && info[0].find("state=online") != std::string::npos;
        })) {
      why_ = "the replica did not come up in step with the primary";
      return;
    }
    {
      std::ofstream conf(dir_ / "sentinel.conf");
      conf << "port " << sentinelPort_ << "\nbind 127.0.0.1\ndir " << dir_.path().string() << "\n"
           << "logfile " << (dir_ / "sentinel.log").string() << "\n"
           << "sentinel monitor vz 127.0.0.1 " << primary_.port() << " 1\n"
           << "sentinel down-after-milliseconds vz " << kDownAfterMilliseconds << "\n"
           << "sentinel failover-timeout vz 10000\n";
    }
    sentinel_ = spawn({"redis-server", (dir_ / "sentinel.conf").string(), "--sentinel"}, sentinelPort_);
    if (sentinel_ <= 0 || !eventually([&] { return !ask(sentinelPort_, {"SENTINEL", "replicas", "vz"}).empty(); })) {
      why_ = "the Sentinel never learnt of the replica";
      return;
    }
    ok_ = true;
  }
  ~RedisDeployment() {
    stop(sentinel_);
    stop(replica_);
  }
  RedisDeployment(const RedisDeployment&) = delete;
  RedisDeployment& operator=(const RedisDeployment&) = delete;

  static constexpr int kDownAfterMilliseconds = 1000;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  int primaryPort() const { return primary_.port(); }
  int replicaPort() const { return replicaPort_; }
  int sentinelPort() const { return sentinelPort_; }
  pid_t replicaPid() const { return replica_; }
  std::string url(const std::string& account) const {
    return "redis+sentinel://127.0.0.1:" + std::to_string(sentinelPort_) + "/vz/" + account;
  }
  void killPrimary() { primary_.stop(); }
  // The Sentinel names the replica as the primary now.
  bool failedOver() const {
    auto at = ask(sentinelPort_, {"SENTINEL", "get-master-addr-by-name", "vz"});
    return at.size() == 2 && at[1] == std::to_string(replicaPort_);
  }

 private:
  static pid_t spawn(std::vector<std::string> args, int port) {
    pid_t pid = spawnRedisServer(std::move(args));
    if (pid <= 0) return -1;
    if (eventually([&] { return RedisServer::answers(port); }, std::chrono::seconds(20))) return pid;
    stop(pid);
    return -1;
  }
  static void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  TempDir dir_;
  RedisServer primary_;
  pid_t replica_ = -1, sentinel_ = -1;
  int replicaPort_ = 0, sentinelPort_ = 0;
  bool ok_ = false;
  std::string why_;
};

}  // namespace vz::test
