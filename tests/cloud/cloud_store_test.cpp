// The cloud store's backends against real files and a real redis-server: two
// stores on one location stand for two devices of one account.
#include <gtest/gtest.h>

#include <hiredis/hiredis.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/cloud/cloud.h"
#include "platform/defaults/plist_guard.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/notify/notify.h"
#include "tests/platform/hostile_plists.h"
#include "tests/support/files.h"
#include "tests/support/redis_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/eventually.h"

namespace vz::test {
namespace {

using vz::plist::Array;
using vz::plist::Dictionary;
using vz::plist::Value;
using namespace std::chrono_literals;

// Collects the external-change notifications of one store. They are posted
// on the store's own thread, which may still be inside the observer when the
// token goes: what the observer touches is shared with it, not this object.
class Notes {
 public:
  // Members are initialised in declaration order, so state_ must stay declared above token_: the
  // observer copies it while token_ is being built. With Queue::Posting the observer runs on the
  // thread that posts, which is what makes the recorded thread ids meaningful.
  explicit Notes(const void* store)
      : token_(vz::notify::centre().observe(vz::cloud::kDidChangeExternallyNotification, store,
                                            vz::notify::Queue::Posting,
                                            [s = state_](const vz::notify::Notification& n) {
                                              std::lock_guard lock(s->mutex);
                                              s->notes.push_back(n.userInfo);
                                              s->threads.push_back(std::this_thread::get_id());
                                              s->cv.notify_all();
                                            })) {}
  // Waits (up to 10 s) until a note names `key`; returns its reason, or -1.
  int waitFor(const std::string& key) {
    // The predicate is tested before the first wait, so a note that came in earlier counts as
    // well. For the same reason, waiting twice for one key answers with the same old note; a test
    // that wants a later change has to use another key.
    std::unique_lock lock(state_->mutex);
    int reason = -1;
    state_->cv.wait_for(lock, 10s, [&] {
      const Dictionary* n = findLocked(key);
      // The reason is copied out while the lock is held, because the next push_back may move the
      // notes that n points into. On a timeout it stays -1.
      if (n) reason = static_cast<int>(Value(*n)[vz::cloud::kChangeReasonKey].asInteger());
      return n != nullptr;
    });
    return reason;
  }
  // Whether a note so far names `key` (no waiting).
  bool seen(const std::string& key) {
    std::lock_guard lock(state_->mutex);
    return findLocked(key) != nullptr;
  }
  size_t count() {
    std::lock_guard lock(state_->mutex);
    return state_->notes.size();
  }
  // Also true when no note has come in, so it says something only after a waitFor that succeeded.
  bool allOffThread(std::thread::id caller) {
    std::lock_guard lock(state_->mutex);
    for (auto t : state_->threads)
      if (t == caller) return false;
    return true;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Dictionary> notes;
    std::vector<std::thread::id> threads;
  };
  // The caller holds the mutex, and the pointer is good only until it lets go. The oldest matching
  // note wins; a note without an array of changed keys is passed over.
  const Dictionary* findLocked(const std::string& key) const {
    for (const auto& n : state_->notes) {
      // A named copy, since Value(n) is a temporary and the loop below walks the array through a
      // pointer.
      const Value keys = Value(n)[vz::cloud::kChangedKeysKey];
      if (!keys.array()) continue;
      for (const auto& k : *keys.array())
        if (k.string() && *k.string() == key) return &n;
    }
    return nullptr;
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  vz::notify::Token token_;
};

struct Backend {
  const char* name;
  bool redis;
};
// GoogleTest finds this by argument-dependent lookup and shows the backend's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

// Runs each test once per backend. Every test gets a new fixture, and with it a directory, and for
// redis a server, of its own.
class CloudBackends : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam().redis) {
      server_ = std::make_unique<RedisServer>();
      // A skip in SetUp keeps the test body from running, so the bodies may use server_ without
      // checking it again.
      if (!server_->ok()) GTEST_SKIP() << server_->why();
    }
  }
  // A folder location is the same for every account, as a path has no place for one; a redis URL
  // carries the account in it.
  std::string location(const std::string& account = "acct") const {
    return GetParam().redis ? server_->url(account) : (dir_ / "cloud").string();
  }
  std::shared_ptr<vz::cloud::KVStore> device(const std::string& account = "acct") {
    std::string error;
    auto loc = vz::cloud::parseLocation(location(account), &error);
    EXPECT_TRUE(loc) << error;
    // Without this a folder store would use the account "default", which is what the parser gives
    // a plain path.
    if (!GetParam().redis) loc->account = account;
    return vz::cloud::makeStore(*loc);
  }

  TempDir dir_;
  std::unique_ptr<RedisServer> server_;
};

// Mixes an integer, a real with a long fraction and text outside ASCII, so that a backend that
// rounds, retypes or re-encodes a value fails the comparison.
const Dictionary kRecord{{"chapter", Value(7)},
                         {"updated", Value(819548616.8170867)},
                         {"data", Value("resume \xE2\x9C\x93")},
                         {"manualTip", Value(1)}};

TEST_P(CloudBackends, ValuesKeepTheirKindsAndLandWhole) {
  auto a = device();
  auto b = device();
  ASSERT_TRUE(a->hasAccount());
  EXPECT_TRUE(a->objectForKey("profile_1").isNone());
  // An empty dictionary here means "read, and nothing there". A store that cannot be read gives
  // nullopt, which would not compare equal.
  EXPECT_EQ(a->dictionaryRepresentation(), Dictionary{});

  ASSERT_TRUE(a->setObject("profile_1", Value(kRecord)));
  // An empty Value stores nothing under its key, hence the count of 3 below: profile_1, didRate1
  // and ratio, without "gone".
  ASSERT_TRUE(a->setObjects({{"didRate1", Value(1)}, {"ratio", Value(0.5)}, {"gone", Value()}}));
  EXPECT_EQ(b->objectForKey("profile_1"), Value(kRecord));
  EXPECT_EQ(b->objectForKey("didRate1").type(), vz::plist::Type::Integer);
  EXPECT_EQ(b->objectForKey("ratio"), Value(0.5));
  EXPECT_EQ(b->dictionaryRepresentation()->size(), 3u);

  ASSERT_TRUE(b->removeObjectForKey("ratio"));
  EXPECT_TRUE(a->objectForKey("ratio").isNone());
  EXPECT_TRUE(a->synchronize());
  // Accounts are apart, and so are the applications of one account.
  EXPECT_TRUE(device("other")->objectForKey("profile_1").isNone());
  std::string error;
  auto demo = vz::cloud::parseLocation(location(), &error);
  // The account is made the same as device()'s, so the application is the one thing that differs.
  if (!GetParam().redis) demo->account = "acct";
  demo->app = "com.example.game.demo";
  EXPECT_TRUE(vz::cloud::makeStore(*demo)->objectForKey("profile_1").isNone());
}

TEST_P(CloudBackends, AnotherWritersChangeIsPostedOffThreadWithItsKeysOwnWritesAreNot) {
  auto a = device();
  auto b = device();
  ASSERT_TRUE(a->hasAccount());
  ASSERT_TRUE(b->hasAccount());
  // Each observer is tied to its store's address. Both devices live in one process, and without
  // that a note meant for b would show up at a as well.
  Notes atA(a.get());
  Notes atB(b.get());

  ASSERT_TRUE(b->setObjects({{"profile_2", Value(kRecord)}, {"didRate1", Value(1)}}));
  // The two keys were written together but may be reported in one note or in two; waiting for each
  // by name accepts both.
  EXPECT_EQ(atA.waitFor("profile_2"), vz::cloud::kServerChange);
  EXPECT_EQ(atA.waitFor("didRate1"), vz::cloud::kServerChange);
  ASSERT_TRUE(a->setObject("profile_3", Value(kRecord)));
  EXPECT_EQ(atB.waitFor("profile_3"), vz::cloud::kServerChange);
  // A further write of b's, so that a note of a's own write would have arrived by then.
  ASSERT_TRUE(b->setObject("profile_4", Value(kRecord)));
  EXPECT_EQ(atA.waitFor("profile_4"), vz::cloud::kServerChange);
  EXPECT_FALSE(atA.seen("profile_3")) << "a store's own write is not an external change";
  EXPECT_TRUE(atA.allOffThread(std::this_thread::get_id()));
}

TEST_P(CloudBackends, AValueThatIsNotAPropertyListIsMovedAsideNeverReadAsEmpty) {
  struct Bad {
    const char* what;
    std::string bytes;
  };
  // The first case keeps the signature of a binary property list, so looking at the header alone
  // would not tell that it is damaged.
  const Bad bads[] = {
      {"garbage", "bplist00 damaged"},
      {"nested 20000 deep", nestedBinary(20000)},
      {"shared references", sharedBinary(60)},
  };
  int round = 0;
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.what);
    // An account for each round (acct0, acct1, acct2) keeps the copies set aside in one round out
    // of the next one's count, which must be exactly 1.
    const std::string account = "acct" + std::to_string(round++);
    {
      auto a = device(account);  // (gone before the damage: its watcher would meet it first)
      ASSERT_TRUE(a->setObjects({{"profile_1", Value(kRecord)}, {"didRate1", Value(1)}}));
    }
    // Has to match the key the store itself uses. No application is set here, so the account
    // follows the prefix directly.
    const std::string hash = "vuvaziv:kv:" + account;
    redisContext* c = nullptr;
    if (GetParam().redis) {
      c = redisConnect("127.0.0.1", server_->port());
      ASSERT_TRUE(c && !c->err);
      // %b takes a pointer and a length, so zero bytes inside the damaged value get through; %s
      // would stop at the first one.
      freeReplyObject(redisCommand(c, "HSET %s profile_1 %b", hash.c_str(), bad.bytes.data(), bad.bytes.size()));
    } else {
      const auto file = dir_ / "cloud" / (account + ".plist");
      writeFile(file, bad.bytes);
      // Fresh from an in-place writer it would be read again later; an older one is damaged.
      auto young = device(account);
      EXPECT_EQ(young->dictionaryRepresentation(), std::nullopt);
      EXPECT_TRUE(std::filesystem::exists(file)) << "a file just written is not moved aside";
      // This store has to be gone before the file is made to look old, or its watcher could move
      // the file aside first and leave nothing for the store under test to find.
      young.reset();
      std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
    // Starts after the young store has gone, so the lines looked for below come from the fresh
    // one.
    vz::LogCapture log;
    auto fresh = device(account);
    EXPECT_EQ(fresh->dictionaryRepresentation(), std::nullopt) << "a damaged store is not an empty one";
    if (GetParam().redis) {
      EXPECT_TRUE(log.containsPrefix("[cloud] the value of profile_1 in " + hash + " cannot be parsed"));
      auto* aside = static_cast<redisReply*>(redisCommand(c, "HLEN %s:corrupt", hash.c_str()));
      EXPECT_EQ(aside->integer, 1) << "the bytes are kept aside";
      freeReplyObject(aside);
      redisFree(c);
    } else {
      EXPECT_TRUE(log.containsPrefix("[cloud] cannot parse "));
      // Matches by prefix, as the end of the name varies: for the first round, names that begin
      // with "acct0.plist.corrupt-".
      int asides = 0;
      for (const auto& e : std::filesystem::directory_iterator(dir_ / "cloud"))
        if (e.path().filename().string().rfind(account + ".plist.corrupt-", 0) == 0) ++asides;
      EXPECT_EQ(asides, 1) << "the damaged file is kept aside";
    }
    // From then on the store is what is left: no record, nothing invented.
    auto left = device(account)->dictionaryRepresentation();
    // The first reading gave nullopt; once the damage is set aside, a new store on the same
    // location must be readable again.
    ASSERT_TRUE(left);
    // Looks at profile_1 alone because the rest depends on the backend: on redis one field was
    // damaged, in the folder the whole file.
    EXPECT_EQ(left->count("profile_1"), 0u);
  }
}

// The lambda supplies the last part of each test's name, as in "/folder" and "/redis"; GoogleTest
// requires these to be unique.
INSTANTIATE_TEST_SUITE_P(, CloudBackends, ::testing::Values(Backend{"folder", false}, Backend{"redis", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CloudRedis, AServerThatGoesAwayMeansNoAccountLoggedOnceThenItComesBack) {
  RedisServer server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  auto store = vz::cloud::makeRedisStore("127.0.0.1", server.port(), "acct");
  auto other = vz::cloud::makeRedisStore("127.0.0.1", server.port(), "acct");
  ASSERT_TRUE(store->setObject("profile_1", Value(kRecord)));
  ASSERT_TRUE(other->hasAccount());
  Notes notes(store.get());

  vz::LogCapture log;
  server.stop();
  EXPECT_FALSE(store->setObject("profile_1", Value(Dictionary{})));
  EXPECT_FALSE(store->hasAccount());
  // A single read gives the same empty Value for a missing key and for a server that is down. Only
  // dictionaryRepresentation, checked next, tells the two apart.
  EXPECT_TRUE(store->objectForKey("profile_1").isNone());
  EXPECT_EQ(store->dictionaryRepresentation(), std::nullopt);
  // defaultStore hands out the installed store only while that has an account, so it doubles below
  // as the sign that the connection is back.
  vz::cloud::setDefaultStore(store);
  EXPECT_EQ(vz::cloud::defaultStore(), nullptr) << "no account while the server is down";
  // Both stores and all the failed calls above share this log, and together they may leave one
  // such line. The prefix stops before the port, which differs from run to run.
  size_t downLines = 0;
  for (const auto& l : log.lines())
    if (l.rfind("[cloud] cannot reach redis at 127.0.0.1:", 0) == 0) ++downLines;
  EXPECT_EQ(downLines, 1u) << "logged once";

  ASSERT_TRUE(server.restart());
  // A write made while this store was away, by a device that could reach the server.
  EXPECT_TRUE(eventually([&] { return other->setObject("profile_2", Value(kRecord)); }, 15s));
  EXPECT_TRUE(eventually([&] { return vz::cloud::defaultStore() != nullptr; }, 15s));
  EXPECT_NE(vz::cloud::defaultStore(), nullptr);
  EXPECT_TRUE(log.containsPrefix("[cloud] redis at 127.0.0.1:"));
  // The server kept nothing (no persistence): what this store had is gone there, and it
  // is told to look at every key again.
  EXPECT_GE(notes.waitFor("profile_2"), 0);
  // The default store is shared by the whole process; left in place, it would reach the tests that
  // run after this one.
  vz::cloud::setDefaultStore(nullptr);
}

TEST(CloudRedis, AServerWithAPasswordGetsItFromTheEnvironment) {
  RedisServer server("s3cret-for-the-test");
  if (!server.ok()) GTEST_SKIP() << server.why();
  ::unsetenv("VZ_REDIS_PASSWORD");
  {
    vz::LogCapture log;
    auto store = vz::cloud::makeRedisStore("127.0.0.1", server.port(), "acct");
    // Building the store succeeds without the password; the failure shows up only when the account
    // is asked for.
    EXPECT_FALSE(store->hasAccount()) << "no account without the password";
    EXPECT_TRUE(log.containsPrefix("[cloud] cannot reach redis at 127.0.0.1:"));
  }
  ::setenv("VZ_REDIS_PASSWORD", "s3cret-for-the-test", 1);
  vz::LogCapture log;
  auto store = vz::cloud::makeRedisStore("127.0.0.1", server.port(), "acct");
  auto other = vz::cloud::makeRedisStore("127.0.0.1", server.port(), "acct");
  ASSERT_TRUE(other->hasAccount());
  // Listens at the store that does not write, since a store's own write is not posted to it.
  Notes notes(other.get());
  EXPECT_TRUE(store->setObject("didRate1", Value(1)));
  EXPECT_EQ(other->objectForKey("didRate1"), Value(1));
  EXPECT_EQ(notes.waitFor("didRate1"), vz::cloud::kServerChange) << "the subscriber authenticates too";
  ::unsetenv("VZ_REDIS_PASSWORD");
  // Looks for the beginning of the password only, so a line that prints part of it is caught too.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST(CloudLocation, ParsesFoldersRedisAndNone) {
  struct Case {
    const char* text;
    bool ok;
    vz::cloud::Location::Kind kind;
    const char* account;
  };
  using K = vz::cloud::Location::Kind;
  // The refused ones are, in order: no port, port 0, an empty account, a slash in the account, and
  // a scheme that is not redis. For these, kind and account are fillers that are not compared.
  const Case cases[] = {
      {"", true, K::Folder, "default"},
      {"/tmp/saves", true, K::Folder, "default"},
      {"none", true, K::None, "default"},
      {"redis://127.0.0.1:6379/player", true, K::Redis, "player"},
      {"redis://[::1]:7000/p-1.x", true, K::Redis, "p-1.x"},
      {"redis://127.0.0.1/player", false, K::Folder, ""},
      {"redis://127.0.0.1:0/player", false, K::Folder, ""},
      {"redis://127.0.0.1:6379/", false, K::Folder, ""},
      {"redis://127.0.0.1:6379/a/b", false, K::Folder, ""},
      {"http://host/x", false, K::Folder, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto loc = vz::cloud::parseLocation(c.text, &error);
    // Stops the test on a mismatch, so that loc is not dereferenced below when it is empty.
    ASSERT_EQ(loc.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(loc->kind, c.kind);
    EXPECT_EQ(loc->account, c.account);
  }
  std::string error;
  EXPECT_TRUE(vz::cloud::parseLocation("", &error)->folder.string().find("vuvaziv/cloud") != std::string::npos);
  EXPECT_EQ(vz::cloud::appScope("com.example.game"), "com.example.game");
  // Dots stay, while the slash and the space each become an underscore: "../x y" gives ".._x_y", a
  // single path component.
  EXPECT_EQ(vz::cloud::appScope("../x y"), ".._x_y");
  // Dots are otherwise kept, but this name by itself would mean the parent directory, so it is
  // replaced whole.
  EXPECT_EQ(vz::cloud::appScope(".."), "_");
}

// The store thread: a slow backend holds up its thread only; the calls come
// to the backend in order, so a snapshot holds every write asked for before it.
TEST(CloudStoreThread, ASlowBackendHoldsUpOnlyItsOwnThread) {
  auto backend = std::make_shared<vz::cloud::RecordingKVStore>();
  // One backend call takes longer than the 250 ms allowed for all the calls below together, so a
  // caller that waits for even one of them fails the test.
  backend->slowMilliseconds = 300;
  std::shared_ptr<vz::cloud::KVStore> store = vz::cloud::makeStoreThread(backend);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(store->hasAccount());
  store->setObjectsLater({{"profile_1", vz::plist::Value(1)}}, true);
  std::mutex m;
  std::condition_variable cv;
  std::optional<vz::cloud::Snapshot> seen;
  store->snapshot([&](vz::cloud::Snapshot s) {
    std::lock_guard lock(m);
    seen = std::move(s);
    cv.notify_all();
  });
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250)) << "a caller waited";
  {
    std::unique_lock lock(m);
    // Besides fetching the result, this wait keeps m, cv and seen in scope until the callback,
    // which holds references to them, has run.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.has_value(); }));
  }
  EXPECT_TRUE(seen->hasAccount);
  ASSERT_TRUE(seen->values);
  EXPECT_EQ((*seen->values)["profile_1"], vz::plist::Value(1)) << "the write asked for first is in it";
  std::vector<std::string> ops;
  for (const auto& call : backend->calls()) ops.push_back(call.op);
  // The write, the sync asked for by the true argument, then one reading for the snapshot. The
  // list is taken before the refused write below.
  EXPECT_EQ(ops, (std::vector<std::string>{"sets", "sync", "all"}));
  // Values a reader would refuse never reach the backend.
  vz::LogCapture log;
  // As many elements as the limit allows objects, and the array that holds them comes on top.
  vz::plist::Array many(vz::plist::kMaxExpandedObjects, vz::plist::Value(1));
  EXPECT_FALSE(store->setObjects({{"profile_2", vz::plist::Value(many)}}));
  EXPECT_TRUE(log.containsPrefix("[cloud] refused to write profile_2: over the property-list limits ("));
  // Going, it answers a reading it will not take as one without an account.
  backend->slowMilliseconds = 0;
  bool answered = false;
  store->setObjectsLater({{"profile_3", vz::plist::Value(3)}}, false);
  // Either answer passes: no account, or an account with its values. The flag stays false if the
  // callback never runs, or if it reports an account without values.
  store->snapshot([&](vz::cloud::Snapshot s) { answered = !s.hasAccount || s.values.has_value(); });
  // The callback must have run by the time this returns, as answered is read right after it
  // without a lock. The test keeps its own reference to the backend, so the backend can still be
  // inspected.
  store.reset();
  EXPECT_TRUE(answered);
  EXPECT_EQ(backend->values()["profile_3"], vz::plist::Value(3)) << "a queued write lands before the thread goes";
}

TEST(CloudNull, HasNoAccount) {
  vz::cloud::setDefaultStore(vz::cloud::makeNullStore());
  EXPECT_EQ(vz::cloud::defaultStore(), nullptr);
  // A store without an account stays installed; it is only held back from defaultStore.
  EXPECT_NE(vz::cloud::installedStore(), nullptr);
  vz::cloud::setDefaultStore(nullptr);
}

}  // namespace
}  // namespace vz::test
