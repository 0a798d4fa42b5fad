// The redis backend: an account's values in one hash, "vuvaziv:kv:APP:ACCOUNT",
// each value Apple's binary property list of it (so integers, reals, strings
// and dictionaries come back as they went). A write is one MULTI/EXEC
// transaction that changes the hash and publishes the changed keys on
// "vuvaziv:kv:APP:ACCOUNT:changed", tagged with the writer, so it lands whole and
// its notice goes with it. A subscriber thread posts other writers' changes.
//
// A server that asks for a password gets $VZ_REDIS_PASSWORD (AUTH), which is
// never logged. A server that cannot be reached is logged once; the store then has no
// account, and it tries again at most once a second until the server answers.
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

Context connect(const std::string& host, int port, std::string* why) {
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
  // A server that asks for a password: $VZ_REDIS_PASSWORD (never logged).
  if (const char* password = std::getenv("VZ_REDIS_PASSWORD"); password && *password) {
    Reply r(static_cast<redisReply*>(redisCommand(c.get(), "AUTH %s", password)));
    if (!r || r->type == REDIS_REPLY_ERROR) {
      *why = "the server refused the password in VZ_REDIS_PASSWORD";
      return nullptr;
    }
  }
  Reply pong(static_cast<redisReply*>(redisCommand(c.get(), "PING")));
  if (!pong) {
    *why = c->errstr;
    return nullptr;
  }
  if (pong->type == REDIS_REPLY_ERROR) {
    *why = std::string(pong->str).rfind("NOAUTH", 0) == 0 ? "the server asks for a password (VZ_REDIS_PASSWORD)"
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

// Moves a field that is not a property list aside, only if it still holds those bytes.
const char* const kMoveAside =
    "if redis.call('HGET', KEYS[1], ARGV[1]) == ARGV[2] then "
    "redis.call('HSET', KEYS[2], ARGV[3], ARGV[2]); redis.call('HDEL', KEYS[1], ARGV[1]); return 1 end "
    "return 0";

class RedisStore : public KVStore {
 public:
  RedisStore(std::string host, int port, const std::string& account, const std::string& app)
      : host_(std::move(host)),
        port_(port),
        hash_("vuvaziv:kv:" + (app.empty() ? account : appScope(app) + ":" + account)),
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
    for (const auto& cmd : commands) {
      std::vector<const char*> argv;
      std::vector<size_t> lens;
      for (const auto& a : cmd) {
        argv.push_back(a.data());
        lens.push_back(a.size());
      }
      redisAppendCommandArgv(ctx_.get(), int(argv.size()), argv.data(), lens.data());
    }
    Reply last;
    for (size_t i = 0; i < commands.size(); ++i) {
      void* raw = nullptr;
      if (redisGetReply(ctx_.get(), &raw) != REDIS_OK) {
        downLocked(ctx_->errstr);
        return false;
      }
      last.reset(static_cast<redisReply*>(raw));
    }
    if (!last || last->type != REDIS_REPLY_ARRAY) {
      vz::log("cloud store: redis at %s:%d refused a write (%s)", host_.c_str(), port_,
              last && last->type == REDIS_REPLY_ERROR ? last->str : "transaction aborted");
      return false;
    }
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
    ctx_ = connect(host_, port_, &why);
    // The subscriber runs from the first attempt on: it tells when the server comes (back).
    const bool starting = !subscriber_.joinable();
    if (starting) subscriber_ = std::thread([this] { subscribe(); });
    if (!ctx_) {
      downLocked(why);
      return false;
    }
    if (down_) vz::log("cloud store: redis at %s:%d answers again", host_.c_str(), port_);
    down_ = false;
    if (starting) {
      // Changes written from now on must not slip past before the subscription.
      std::unique_lock sub(subMutex_);
      subWake_.wait_for(sub, std::chrono::seconds(2), [&] { return subscribed_ || stopping_; });
    }
    return true;
  }

  void downLocked(const std::string& why) {
    if (!down_)
      vz::log("cloud store: cannot reach redis at %s:%d (%s); no account until it answers", host_.c_str(), port_,
              why.c_str());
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
      vz::log("cloud store: redis at %s:%d: %s", host_.c_str(), port_, r->str);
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
      Context sub = connect(host_, port_, &why);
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

  const std::string host_;
  const int port_;
  const std::string hash_, channel_, aside_, writer_;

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
  return std::make_shared<RedisStore>(host, port, account, app);
}

}  // namespace vz::cloud
