// The store thread: one worker that owns a backend, so that a slow server, a
// silent address or a folder lock held by another process holds up that
// thread only, never the caller.
#include <deque>
#include <future>
#include <thread>

#include "platform/cloud/cloud.h"
#include "platform/defaults/plist_guard.h"
#include "platform/log.h"

namespace vz::cloud {
namespace {

class StoreThread : public KVStore {
 public:
  explicit StoreThread(std::shared_ptr<KVStore> backend) : backend_(std::move(backend)) {
    worker_ = std::thread([this] { run(); });
    askAccount();
  }

  ~StoreThread() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
    // backend_ goes here, after its last call.
  }

  bool hasAccount() override {
    const bool account = account_.load();
    if (!account) askAccount();
    return account;
  }

  plist::Value objectForKey(const std::string& key) override {
    return wait<plist::Value>([key](KVStore& b) { return b.objectForKey(key); });
  }

  bool setObject(const std::string& key, const plist::Value& value) override {
    plist::Dictionary one{{key, value}};
    if (!admissible(one)) return false;
    return wait<bool>([key, value](KVStore& b) { return b.setObject(key, value); });
  }

  bool setObjects(const plist::Dictionary& changes) override {
    if (!admissible(changes)) return false;
    return wait<bool>([changes](KVStore& b) { return b.setObjects(changes); });
  }

  std::optional<plist::Dictionary> dictionaryRepresentation() override {
    return wait<std::optional<plist::Dictionary>>([](KVStore& b) { return b.dictionaryRepresentation(); });
  }

  bool synchronize() override {
    return wait<bool>([](KVStore& b) { return b.synchronize(); });
  }

  void snapshot(std::function<void(Snapshot)> done) override {
    auto shared = std::make_shared<std::function<void(Snapshot)>>(std::move(done));
    const bool queued = post(
        Job::Read,
        [this, shared](KVStore& b) {
          Snapshot s;
          s.hasAccount = b.hasAccount();
          account_.store(s.hasAccount);
          if (s.hasAccount) s.values = b.dictionaryRepresentation();
          if (*shared) (*shared)(std::move(s));
        },
        [shared] {
          if (*shared) (*shared)(Snapshot{});  // no reading: as without an account
        });
    if (!queued && *shared) (*shared)(Snapshot{});
  }

  void setObjectsLater(plist::Dictionary changes, bool thenSynchronize, std::function<void(bool)> done) override {
    if (!admissible(changes)) {
      if (done) done(false);
      return;
    }
    post(Job::Write, [changes = std::move(changes), thenSynchronize, done = std::move(done)](KVStore& b) {
      const bool landed = b.setObjects(changes);
      if (thenSynchronize) b.synchronize();
      if (done) done(landed);
    });
  }

  void synchronizeLater() override {
    post(Job::Write, [](KVStore& b) { b.synchronize(); });
  }

  bool idle() const override {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !running_;
  }

 private:
  enum class Job { Read, Write };
  struct Entry {
    Job kind;
    std::function<void(KVStore&)> work;
    std::function<void()> abandon;  // a reading dropped at the end
  };

  // Never hand the backend a value that a reader of the store would refuse.
  static bool admissible(const plist::Dictionary& changes) {
    for (const auto& [key, value] : changes) {
      if (value.isNone()) continue;
      if (plist::LimitCheck check = plist::checkStoredValue(key, value); !check) {
        vz::log("cloud: refused to write %s: over the property-list limits (%s)", key.c_str(), check.reason.c_str());
        return false;
      }
    }
    return true;
  }

  // One question about the account in the queue at a time.
  void askAccount() {
    if (askingAccount_.exchange(true)) return;
    post(Job::Read, [this](KVStore& b) {
      askingAccount_.store(false);
      account_.store(b.hasAccount());
    });
  }

  bool post(Job kind, std::function<void(KVStore&)> work, std::function<void()> abandon = {}) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      queue_.push_back({kind, std::move(work), std::move(abandon)});
    }
    wake_.notify_one();
    return true;
  }

  template <class R, class F>
  R wait(F call) {
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> answer = promise->get_future();
    if (!post(Job::Write, [promise, call = std::move(call)](KVStore& b) { promise->set_value(call(b)); })) return R{};
    return answer.get();
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      Entry next = std::move(queue_.front());
      queue_.pop_front();
      running_ = true;
      lock.unlock();
      // At the end only writes still run; a reading is answered as one
      // without an account, so whoever waits for it is not left waiting.
      if (stopping_ && next.kind == Job::Read) {
        if (next.abandon) next.abandon();
      } else {
        next.work(*backend_);
      }
      lock.lock();
      running_ = false;
    }
  }

  std::shared_ptr<KVStore> backend_;
  std::atomic<bool> account_{true};
  std::atomic<bool> askingAccount_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Entry> queue_;
  bool stopping_ = false;
  bool running_ = false;  // a job taken off the queue is under way
  std::thread worker_;
};

}  // namespace

std::shared_ptr<KVStore> makeStoreThread(std::shared_ptr<KVStore> backend) {
  if (!backend) return nullptr;
  return std::make_shared<StoreThread>(std::move(backend));
}

}  // namespace vz::cloud
