/*
 * Computes reachability flags from a plain kernel view and holds the process's service in a
 * replaceable slot. Callers get a Service from the slot, ask it for a Target, then read flags or
 * schedule a callback. The null and recording services follow the same path without the kernel;
 * recording targets share one locked state with their service, through which changed flags reach
 * their callbacks.
 */
#include "platform/net/reachability.h"

#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/service_slot.h"

namespace vz::net {
namespace {

// The deleter does nothing, so dropping the last shared_ptr leaves the service alive for later
// calls.
std::shared_ptr<Service> processLinuxService() {
  static Service* linux = makeLinuxService().release();  // lives to the end of the process
  return std::shared_ptr<Service>(linux, [](Service*) {});
}

// constinit demands constant initialisation, so the slot is ready before any dynamic initialiser
// runs. Only the function's address is stored here.
constinit ServiceSlot<Service> g_service{&processLinuxService};

// A default route of any other type (unreachable, blackhole, prohibit, ...) leads nowhere.
bool unusableType(unsigned type) { return type != RTN_UNICAST; }

class NullTarget : public Target {
 public:
  std::optional<Flags> flags() const override { return std::nullopt; }
  bool schedule(std::function<void(Flags)>) override { return false; }
  void unschedule() override {}
};

class NullService : public Service {
 public:
  std::unique_ptr<Target> targetForAddress(const sockaddr*, socklen_t) override {
    return std::make_unique<NullTarget>();
  }
};

}  // namespace

// With usable default routes of metric 100 over a wwan link and 600 over another, the first wins
// and the result is 0x2 | 0x40000 = 0x40002. Were the wwan link down, the second would give 0x2.
Flags flagsFor(const KernelView& view) {
  const Route* best = nullptr;
  const Link* bestLink = nullptr;
  for (const Route& r : view.routes) {
    if (r.dstLength != 0 || unusableType(r.type)) continue;
    if (r.table != RT_TABLE_MAIN && r.table != RT_TABLE_DEFAULT) continue;  // not the local table
    for (int index : r.links) {
      auto link = std::find_if(view.links.begin(), view.links.end(), [&](const Link& l) { return l.index == index; });
      if (link == view.links.end()) continue;
      if ((link->flags & IFF_UP) == 0 || (link->flags & IFF_RUNNING) == 0) continue;
      // Strictly lower: on equal metrics the earlier route stays, and a multipath route is judged
      // by its first usable hop.
      if (!best || r.metric < best->metric) {
        best = &r;
        bestLink = &*link;
      }
    }
  }
  if (!best) return 0;
  return kReachable | (bestLink->wwan ? kIsWWAN : 0);
}

std::shared_ptr<Service> service() { return g_service.get(); }

void setService(std::shared_ptr<Service> s) { g_service.set(std::move(s)); }

std::unique_ptr<Service> makeNullService() { return std::make_unique<NullService>(); }

// --- RecordingService -----------------------------------------------------

class RecordingTarget : public Target {
 public:
  explicit RecordingTarget(std::shared_ptr<RecordingService::Shared> shared, const RecordingService* owner)
      : shared_(std::move(shared)), owner_(owner) {}
  ~RecordingTarget() override { unschedule(); }
  std::optional<Flags> flags() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->flags;
  }
  bool schedule(std::function<void(Flags)> callback) override {
    if (owner_->refuseSchedule) return false;
    // Must come before the lock, since unschedule() takes the same non-recursive mutex.
    unschedule();
    // The target, the shared list and queued reports all hold this one function object, so
    // emptying it reaches each of them, and its pointer identifies it for removal.
    watcher_ = std::make_shared<std::function<void(Flags)>>(std::move(callback));
    std::lock_guard lock(shared_->mutex);
    shared_->watchers.push_back(watcher_);
    return true;
  }
  void unschedule() override {
    if (!watcher_) return;
    std::lock_guard lock(shared_->mutex);
    std::erase(shared_->watchers, watcher_);
    *watcher_ = nullptr;  // a report already queued finds nothing to call
    watcher_.reset();
  }

 private:
  std::shared_ptr<RecordingService::Shared> shared_;
  const RecordingService* owner_;
  std::shared_ptr<std::function<void(Flags)>> watcher_;
};

std::unique_ptr<Target> RecordingService::targetForAddress(const sockaddr*, socklen_t) {
  if (refuseTargets) return nullptr;
  return std::make_unique<RecordingTarget>(shared_, this);
}

// Changes only what flags() answers; scheduled callbacks hear nothing, unlike with change().
void RecordingService::setFlags(std::optional<Flags> flags) {
  std::lock_guard lock(shared_->mutex);
  shared_->flags = flags;
}

void RecordingService::change(Flags flags) {
  std::vector<std::shared_ptr<std::function<void(Flags)>>> watchers;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->flags = flags;
    watchers = shared_->watchers;
  }
  // Joined at once, so every report has been handed to dispatch::async() when change() returns.
  std::thread([watchers, flags] {
    for (const auto& w : watchers)
      dispatch::async([w, flags] {
        if (*w) (*w)(flags);
      });
  }).join();
}


}  // namespace vz::net
