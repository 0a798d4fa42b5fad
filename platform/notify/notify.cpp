/*
 * Keeps observers in a map under a mutex and delivers posted notifications to them. observe()
 * hands out a Token holding the entry's id, and the Token removes the entry through remove().
 * post() picks the matching observers under the lock, then calls or queues them after releasing
 * it, so an observer may itself use the centre.
 */
#include "platform/notify/notify.h"

#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/thread_annotations.h"

namespace vz::notify {

Token& Token::operator=(Token&& other) noexcept {
  // Without this test a self-move would unregister the token's own observer.
  if (this != &other) {
    reset();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void Token::reset() {
  if (id_ != 0) centre().remove(id_);
  id_ = 0;
}

Token Centre::observe(std::string name, const void* object, Queue queue, Observer observer) {
  vz::MutexLock lock(mutex_);
  // Ids start at 1, leaving 0 for an empty token, and they rise, so post() walks the map in order
  // of registration.
  std::uint64_t id = nextId_++;
  entries_.emplace(id, Entry{std::move(name), object, queue, std::make_shared<Observer>(std::move(observer))});
  return Token(id);
}

void Centre::remove(std::uint64_t id) {
  // Declared outside the locked block so that the observer is destroyed after the unlock: what it
  // captured may include a Token, whose destructor would lock again.
  std::shared_ptr<Observer> gone;
  {
    vz::MutexLock lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    gone = std::move(it->second.observer);
    entries_.erase(it);
  }
  // Calls queued on other queues hold only weak references: they see it go.
}

void Centre::post(const std::string& name, const void* object, plist::Dictionary userInfo) {
  struct Target {
    Queue queue;
    std::shared_ptr<Observer> observer;
  };
  std::vector<Target> targets;
  {
    vz::MutexLock lock(mutex_);
    for (const auto& [id, e] : entries_) {
      if (!e.name.empty() && e.name != name) continue;
      if (e.object && e.object != object) continue;
      targets.push_back({e.queue, e.observer});
    }
  }
  auto note = std::make_shared<const Notification>(Notification{name, object, std::move(userInfo)});
  for (auto& t : targets) {
    if (t.queue == Queue::Posting) {
      (*t.observer)(*note);
      continue;
    }
    // Queued calls must not keep an unregistered observer alive; lock() holds it only while it
    // runs.
    std::weak_ptr<Observer> weak = t.observer;
    auto call = [weak, note] {
      if (auto o = weak.lock()) (*o)(*note);
    };
    if (t.queue == Queue::Main)
      dispatch::async(std::move(call));
    else
      dispatch::globalAsync(std::move(call));
  }
}

std::size_t Centre::observerCount() const {
  vz::MutexLock lock(mutex_);
  return entries_.size();
}

Centre& centre() {
  static Centre* c = new Centre;  // lives for the process: tokens may be destroyed at exit
  return *c;
}

}  // namespace vz::notify
