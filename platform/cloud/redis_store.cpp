// The redis backend: an account's values in one hash, "vuvaziv:kv:APP:ACCOUNT",
// each value Apple's binary property list of it (so integers, reals, strings
// and dictionaries come back as they went). A write is one MULTI/EXEC
// transaction that changes the hash and publishes the changed keys on
// "vuvaziv:kv:APP:ACCOUNT:changed", tagged with the writer, so it lands whole and
// its notice goes with it. A subscriber thread posts other writers' changes.
//
// Behind Sentinel, both connections go to the primary that the first Sentinel
// to answer names, checked with ROLE; a primary that stops answering or turns
// replica is given up and the Sentinels are asked again, so writes go on at
// the promoted replica and the subscriber's reconnection reports every key
// (kInitialSyncChange), which makes each device merge afresh. A write counts as
// done only once every replica the primary has connected acknowledges it
// (WAIT), so a failover cannot lose it; a primary with no replica connected
// holds the only copy (the README says so).
//
// A server that asks for a password gets the URL's (user and) password, else
// $VZ_REDIS_PASSWORD (AUTH); neither is ever logged. A server that cannot be
// reached is logged once; the store then has no account, and it tries again
// at most once a second until the server answers.
#include <hiredis/hiredis.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <ctime>
#include <random>
#include <thread>

#include "platform/cloud/cloud.h"
#include "platform/time_text.h"
#include "platform/log.h"
#include "platform/notify/notify.h"

namespace vz::cloud {
namespace {

using Clock = std::chrono::steady_clock;

struct ReplyFree {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;
struct ContextFree {
  void operator()(redisContext* c) const { redisFree(c); }
};
using Context = std::unique_ptr<redisContext, ContextFree>;

std::string randomId() {
  std::random_device rd;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return buf;
}

struct Credentials {
  std::string user, password;  // password empty: $VZ_REDIS_PASSWORD, if set
};

Reply command(redisContext* c, std::initializer_list<std::string> args);

// A connection to host:port; with `credentials`, signed in (AUTH).
Context connect(const std::string& host, int port, const Credentials* credentials, std::string* why) {
  timeval tv{1, 0};
  Context c(redisConnectWithTimeout(host.c_str(), port, tv));
  if (!c) {
    *why = "out of memory";
    return nullptr;
  }
  if (c->err) {
    *why = c->errstr;
    return nullptr;
  }
  timeval rw{5, 0};
  redisSetTimeout(c.get(), rw);
  if (credentials) {
    std::string password = credentials->password;
    const char* env = std::getenv("VZ_REDIS_PASSWORD");
    const bool fromUrl = !password.empty();
    if (!fromUrl && env) password = env;
    if (!password.empty()) {
      Reply r = credentials->user.empty() ? command(c.get(), {"AUTH", password})
                                          : command(c.get(), {"AUTH", credentials->user, password});
      if (!r || r->type == REDIS_REPLY_ERROR) {
        *why = fromUrl ? "the server refused the URL's user or password"
                       : "the server refused the password in VZ_REDIS_PASSWORD";
        return nullptr;
      }
    }
  }
  Reply pong(static_cast<redisReply*>(redisCommand(c.get(), "PING")));
  if (!pong) {
    *why = c->errstr;
    return nullptr;
  }
  if (pong->type == REDIS_REPLY_ERROR) {
    *why = std::string(pong->str).rfind("NOAUTH", 0) == 0
               ? "the server asks for a password (in the URL or VZ_REDIS_PASSWORD)"
               : std::string(pong->str);
    return nullptr;
  }
  return c;
}

Reply run(redisContext* c, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  return Reply(static_cast<redisReply*>(redisCommandArgv(c, int(argv.size()), argv.data(), lens.data())));
}

Reply command(redisContext* c, std::initializer_list<std::string> args) {
  return run(c, std::vector<std::string>(args));
}

std::string text(const redisReply* r) { return r && r->str ? std::string(r->str, r->len) : std::string(); }

// Moves a field that is not a property list aside, only if it still holds those bytes.
const char* const kMoveAside =
    "if redis.call('HGET', KEYS[1], ARGV[1]) == ARGV[2] then "
    "redis.call('HSET', KEYS[2], ARGV[3], ARGV[2]); redis.call('HDEL', KEYS[1], ARGV[1]); return 1 end "
    "return 0";

class RedisStore : public KVStore {
 public:
  explicit RedisStore(const Location& where)
      : host_(where.host),
        port_(where.port),
        sentinels_(where.sentinels),
        master_(where.master),
        credentials_{where.user, where.password},
        where_(describe(where)),
        hash_("vuvaziv:kv:" + (where.app.empty() ? where.account : appScope(where.app) + ":" + where.account)),
        channel_(hash_ + ":changed"),
        aside_(hash_ + ":corrupt"),
        writer_(randomId()) {}

  ~RedisStore() override {
    {
      std::lock_guard lock(subMutex_);
      stopping_ = true;
      if (subFd_ >= 0) ::shutdown(subFd_, SHUT_RDWR);
    }
    subWake_.notify_all();
    if (subscriber_.joinable()) subscriber_.join();
  }

  bool hasAccount() override {
    std::lock_guard lock(mutex_);
    return connectedLocked();
  }

  plist::Value objectForKey(const std::string& key) override {
    std::lock_guard lock(mutex_);
    if (!connectedLocked()) return {};
    Reply r = commandLocked({"HGET", hash_, key});
    if (!r || r->type != REDIS_REPLY_STRING) return {};
    std::string bytes(r->str, r->len);
    std::string why;
    std::optional<plist::Value> v = parseStoredBytes(bytes, &why);
    if (!v) {
      moveAsideLocked(key, bytes, why);
      return {};
    }
    return *v;
  }

  std::optional<plist::Dictionary> dictionaryRepresentation() override {
    std::lock_guard lock(mutex_);
    if (!connectedLocked()) return std::nullopt;
    Reply r = commandLocked({"HGETALL", hash_});
    if (!r || r->type != REDIS_REPLY_ARRAY) return std::nullopt;
    plist::Dictionary all;
    bool damaged = false;
    for (size_t i = 0; i + 1 < r->elements; i += 2) {
      std::string key(r->element[i]->str, r->element[i]->len);
      std::string bytes(r->element[i + 1]->str, r->element[i + 1]->len);
      std::string why;
      std::optional<plist::Value> v = parseStoredBytes(bytes, &why);
      if (!v) {
        moveAsideLocked(key, bytes, why);
        damaged = true;
        continue;
      }
      all.emplace(std::move(key), std::move(*v));
    }
    if (damaged) return std::nullopt;
    return all;
  }

  bool setObject(const std::string& key, const plist::Value& value) override {
    return setObjects(plist::Dictionary{{key, value}});
  }

  bool setObjects(const plist::Dictionary& changes) override {
    if (changes.empty()) return true;
    std::lock_guard lock(mutex_);
    if (!connectedLocked()) return false;
    plist::Array keys;
    std::vector<std::vector<std::string>> commands;
    commands.push_back({"MULTI"});
    for (const auto& [key, value] : changes) {
      if (value.isNone())
        commands.push_back({"HDEL", hash_, key});
      else
        commands.push_back({"HSET", hash_, key, plist::toBinary(value)});
      keys.push_back(plist::Value(key));
    }
    plist::Dictionary notice{{"writer", plist::Value(writer_)}, {"keys", plist::Value(std::move(keys))}};
    commands.push_back({"PUBLISH", channel_, plist::toBinary(plist::Value(std::move(notice)))});
    commands.push_back({"EXEC"});
    // Behind Sentinel, the replicas connected now must all have the write before it counts.
    if (!sentinels_.empty()) commands.push_back({"ROLE"});
    for (const auto& cmd : commands) {
      std::vector<const char*> argv;
      std::vector<size_t> lens;
      for (const auto& a : cmd) {
        argv.push_back(a.data());
        lens.push_back(a.size());
      }
      redisAppendCommandArgv(ctx_.get(), int(argv.size()), argv.data(), lens.data());
    }
    std::vector<Reply> replies;
    for (size_t i = 0; i < commands.size(); ++i) {
      void* raw = nullptr;
      if (redisGetReply(ctx_.get(), &raw) != REDIS_OK) {
        downLocked(ctx_->errstr);
        return false;
      }
      replies.emplace_back(static_cast<redisReply*>(raw));
      const redisReply* r = replies.back().get();
      if (r && r->type == REDIS_REPLY_ERROR && text(r).rfind("READONLY", 0) == 0) {
        downLocked("it is a replica now");
        return false;
      }
    }
    const size_t exec = sentinels_.empty() ? replies.size() - 1 : replies.size() - 2;
    const Reply& last = replies[exec];
    if (!last || last->type != REDIS_REPLY_ARRAY) {
      vz::log("cloud store: redis at %s refused a write (%s)", where_.c_str(),
              last && last->type == REDIS_REPLY_ERROR ? last->str : "transaction aborted");
      return false;
    }
    if (!sentinels_.empty()) return replicatedLocked(replies.back().get());
    return true;
  }

  bool synchronize() override {
    std::lock_guard lock(mutex_);
    if (!connectedLocked()) return false;
    Reply r = commandLocked({"PING"});
    return r && r->type == REDIS_REPLY_STATUS;
  }

 private:
  bool connectedLocked() {
    if (ctx_) return true;
    auto now = Clock::now();
    // The subscriber reaching the server lifts the wait between attempts.
    const bool answered = answered_.exchange(false);
    if (attempted_ && !answered && now - lastAttempt_ < std::chrono::seconds(1)) return false;
    attempted_ = true;
    lastAttempt_ = now;
    std::string why;
    ctx_ = open(&why);
    // The subscriber runs from the first attempt on: it tells when the server comes (back).
    const bool starting = !subscriber_.joinable();
    if (starting) subscriber_ = std::thread([this] { subscribe(); });
    if (!ctx_) {
      downLocked(why);
      return false;
    }
    if (down_) vz::log("cloud store: redis at %s answers again", where_.c_str());
    down_ = false;
    if (starting) {
      // Changes written from now on must not slip past before the subscription.
      std::unique_lock sub(subMutex_);
      subWake_.wait_for(sub, std::chrono::seconds(2), [&] { return subscribed_ || stopping_; });
    }
    return true;
  }

  static std::string describe(const Location& where) {
    if (where.sentinels.empty()) return where.host + ":" + std::to_string(where.port);
    std::string list;
    for (const RedisEndpoint& e : where.sentinels)
      list += (list.empty() ? "" : ",") + e.host + ":" + std::to_string(e.port);
    return "the primary " + where.master + " of the Sentinels " + list;
  }

  // A signed-in connection to the server, or behind Sentinel to the primary
  // that the first Sentinel to answer names (and that says it is one).
  Context open(std::string* why) {
    if (sentinels_.empty()) return connect(host_, port_, &credentials_, why);
    std::string asked;
    for (const RedisEndpoint& sentinel : sentinels_) {
      std::string failed;
      Context s = connect(sentinel.host, sentinel.port, nullptr, &failed);
      if (!s) {
        asked += (asked.empty() ? "" : "; ") + sentinel.host + ":" + std::to_string(sentinel.port) + ": " + failed;
        continue;
      }
      Reply r = command(s.get(), {"SENTINEL", "get-master-addr-by-name", master_});
      if (!r || r->type != REDIS_REPLY_ARRAY || r->elements != 2) {
        asked += (asked.empty() ? "" : "; ") + sentinel.host + ":" + std::to_string(sentinel.port) +
                 ": knows no primary " + master_;
        continue;
      }
      const std::string host = text(r->element[0]);
      const int port = std::atoi(text(r->element[1]).c_str());
      // Another Sentinel may already know of a newer primary: ask on.
      Context c = connect(host, port, &credentials_, &failed);
      if (!c) {
        asked += (asked.empty() ? "" : "; ") + host + ":" + std::to_string(port) + ": " + failed;
        continue;
      }
      Reply role = command(c.get(), {"ROLE"});
      if (!role || role->type != REDIS_REPLY_ARRAY || role->elements < 1 || text(role->element[0]) != "master") {
        asked += (asked.empty() ? "" : "; ") + host + ":" + std::to_string(port) +
                 " is not the primary (a failover is under way)";
        continue;
      }
      {
        std::lock_guard lock(primaryMutex_);
        if (!primary_.empty() && primary_ != host + ":" + std::to_string(port))
          vz::log("cloud store: the primary %s is now at %s:%d", master_.c_str(), host.c_str(), port);
        primary_ = host + ":" + std::to_string(port);
      }
      return c;
    }
    *why = asked;
    return nullptr;
  }

  // After a write: waits until the replicas that ROLE listed have it.
  bool replicatedLocked(const redisReply* role) {
    long long replicas = 0;
    if (role && role->type == REDIS_REPLY_ARRAY && role->elements >= 3 && role->element[2]->type == REDIS_REPLY_ARRAY)
      replicas = static_cast<long long>(role->element[2]->elements);
    if (replicas == 0) return true;  // the primary's copy is the only one (see the README)
    Reply r = commandLocked({"WAIT", std::to_string(replicas), std::to_string(kReplicaWaitMilliseconds)});
    if (r && r->type == REDIS_REPLY_INTEGER && r->integer >= replicas) return true;
    vz::log("cloud store: redis at %s: %lld of %lld replicas took a write in %d ms; it does not count as done",
            where_.c_str(), r && r->type == REDIS_REPLY_INTEGER ? r->integer : 0LL, replicas,
            kReplicaWaitMilliseconds);
    return false;
  }

  void downLocked(const std::string& why) {
    if (!down_)
      vz::log("cloud store: cannot reach redis at %s (%s); no account until it answers", where_.c_str(), why.c_str());
    down_ = true;
    ctx_.reset();
    lastAttempt_ = Clock::now();
  }

  Reply commandLocked(const std::vector<std::string>& args) {
    if (!ctx_) return nullptr;
    Reply r = run(ctx_.get(), args);
    if (!r) {
      downLocked(ctx_->errstr);
      return nullptr;
    }
    if (r->type == REDIS_REPLY_ERROR) {
      vz::log("cloud store: redis at %s: %s", where_.c_str(), r->str);
      if (text(r.get()).rfind("READONLY", 0) == 0) downLocked("it is a replica now");
      return nullptr;
    }
    return r;
  }

  void moveAsideLocked(const std::string& key, const std::string& bytes, const std::string& why) {
    std::string asideField = key + ".corrupt-" + utcStamp();
    Reply r = commandLocked({"EVAL", kMoveAside, "2", hash_, aside_, key, bytes, asideField});
    if (r && r->type == REDIS_REPLY_INTEGER && r->integer == 1)
      vz::log("cloud store: the value of %s in %s cannot be parsed (%s); moved it to %s %s; nothing merged from it",
              key.c_str(), hash_.c_str(), why.c_str(), aside_.c_str(), asideField.c_str());
    else
      vz::log("cloud store: the value of %s in %s cannot be parsed (%s); nothing merged from it", key.c_str(),
              hash_.c_str(), why.c_str());
  }

  void post(int reason, plist::Array keys) {
    plist::Dictionary info{{kChangeReasonKey, plist::Value(reason)}, {kChangedKeysKey, plist::Value(std::move(keys))}};
    notify::centre().post(kDidChangeExternallyNotification, this, std::move(info));
  }

  // The subscriber thread: follows the channel, reconnecting while the store lives.
  void subscribe() {
    bool hadConnection = true;  // a first connection is no news (a failed one is: see below)
    bool first = true;
    auto backoff = std::chrono::milliseconds(100);
    while (true) {
      {
        std::unique_lock lock(subMutex_);
        if (stopping_) return;
        if (!first) {
          subWake_.wait_for(lock, backoff, [&] { return stopping_; });
          if (stopping_) return;
        }
      }
      first = false;
      std::string why;
      Context sub = open(&why);
      if (!sub) {
        hadConnection = false;
        backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
        continue;
      }
      backoff = std::chrono::milliseconds(100);
      timeval none{0, 0};
      redisSetTimeout(sub.get(), none);  // block until a message or shutdown()
      Reply ok = run(sub.get(), {"SUBSCRIBE", channel_});
      if (!ok) continue;
      {
        std::lock_guard lock(subMutex_);
        if (stopping_) return;
        subFd_ = sub->fd;
        subscribed_ = true;
      }
      subWake_.notify_all();
      if (!hadConnection) {
        // Back after an outage: whatever changed meanwhile is not in the
        // channel. Listed once subscribed, so that a change written in between
        // is in the list or in the channel, never in neither; on the command
        // connection, as this one now only listens.
        answered_ = true;
        plist::Array keysNow;
        {
          std::lock_guard lock(mutex_);
          Reply keys = connectedLocked() ? commandLocked({"HKEYS", hash_}) : nullptr;
          if (keys && keys->type == REDIS_REPLY_ARRAY)
            for (size_t i = 0; i < keys->elements; ++i)
              keysNow.push_back(plist::Value(std::string(keys->element[i]->str, keys->element[i]->len)));
        }
        post(kInitialSyncChange, std::move(keysNow));
      }
      hadConnection = true;
      while (true) {
        void* raw = nullptr;
        if (redisGetReply(sub.get(), &raw) != REDIS_OK) break;
        Reply msg(static_cast<redisReply*>(raw));
        if (!msg || msg->type != REDIS_REPLY_ARRAY || msg->elements != 3) continue;
        if (std::string(msg->element[0]->str, msg->element[0]->len) != "message") continue;
        std::optional<plist::Value> notice =
            parseStoredBytes(std::string(msg->element[2]->str, msg->element[2]->len));
        if (!notice || !notice->dictionary()) continue;
        const plist::Value writer = (*notice)["writer"];
        if (writer.string() && *writer.string() == writer_) continue;  // our own write
        const plist::Value keys = (*notice)["keys"];
        if (!keys.array()) continue;
        post(kServerChange, *keys.array());
      }
      {
        std::lock_guard lock(subMutex_);
        subFd_ = -1;
        if (stopping_) return;
      }
      hadConnection = false;
    }
  }

  static constexpr int kReplicaWaitMilliseconds = 2000;
  const std::string host_;
  const int port_;
  const std::vector<RedisEndpoint> sentinels_;
  const std::string master_;
  const Credentials credentials_;
  const std::string where_;  // as logged: no password
  const std::string hash_, channel_, aside_, writer_;

  std::mutex primaryMutex_;
  std::string primary_;  // host:port of the primary last found behind Sentinel

  std::mutex mutex_;  // the command connection
  Context ctx_;
  bool down_ = false;
  bool attempted_ = false;
  Clock::time_point lastAttempt_{};

  std::mutex subMutex_;
  std::condition_variable subWake_;
  bool stopping_ = false;
  bool subscribed_ = false;  // the first subscription stands
  std::atomic<bool> answered_{false};  // the subscriber reached the server after an outage
  int subFd_ = -1;
  std::thread subscriber_;
};

}  // namespace

std::shared_ptr<KVStore> makeRedisStore(const std::string& host, int port, const std::string& account,
                                        const std::string& app) {
  Location where;
  where.kind = Location::Kind::Redis;
  where.host = host;
  where.port = port;
  where.account = account;
  where.app = app;
  return makeRedisStore(where);
}

std::shared_ptr<KVStore> makeRedisStore(const Location& location) { return std::make_shared<RedisStore>(location); }

}  // namespace vz::cloud
