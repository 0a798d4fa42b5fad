// The notification centre (NSNotificationCenter defaultCenter): services post
// a named notification with a user-info dictionary; observers run on the
// queue they asked for.
//
// Thread: post() and observe() may be called from any thread. An observer
// asked for the main queue runs there on a later pump (never inside post());
// one asked for the global queue runs on a worker; one with no queue runs
// synchronously on the posting thread, before post() returns.
//
// Ownership: observe() answers a token. Destroying the token (or reset())
// unregisters the observer; once that returns, the observer is not started
// again, though a call already queued on another queue may still run: guard
// what it touches (weak references). Tokens may outlive the centre's users;
// the centre lives for the process.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/api.h"
#include "platform/defaults/plist_value.h"
#include "platform/thread_annotations.h"

namespace vz::notify {

struct VZ_API Notification {
  std::string name;
  // The poster's object, when it names one (e.g. the store that changed);
  // compared by identity only.
  const void* object = nullptr;
  plist::Dictionary userInfo;
};

using Observer = std::function<void(const Notification&)>;

enum class Queue {
  Posting,  // synchronously on the thread that posts
  Main,     // the main queue (dispatch::mainQueue())
  Global,   // the global concurrent queue
};

class Centre;

// Unregisters its observer when destroyed. Movable, not copyable.
class VZ_API Token {
 public:
  Token() = default;
  ~Token() { reset(); }
  Token(Token&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  Token& operator=(Token&& other) noexcept;
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;

  void reset();
  explicit operator bool() const { return id_ != 0; }

 private:
  friend class Centre;
  explicit Token(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

class VZ_API Centre {
 public:
  // Observes notifications called `name` (empty: every name) whose object is
  // `object` (null: any object).
  [[nodiscard]] Token observe(std::string name, const void* object, Queue queue, Observer observer);
  void post(const std::string& name, const void* object = nullptr, plist::Dictionary userInfo = {});

  // Observers registered now (for tests).
  std::size_t observerCount() const;

 private:
  friend class Token;
  struct Entry {
    std::string name;
    const void* object;
    Queue queue;
    // Shared so that a call queued elsewhere can see it was unregistered.
    std::shared_ptr<Observer> observer;
  };
  void remove(std::uint64_t id);

  mutable vz::Mutex mutex_;
  std::map<std::uint64_t, Entry> entries_ GUARDED_BY(mutex_);
  std::uint64_t nextId_ GUARDED_BY(mutex_) = 1;
};

// The process's centre.
VZ_API Centre& centre();

}  // namespace vz::notify
