// Network reachability (SCNetworkReachability): whether a target address can
// be reached, from the kernel's own view and without sending any traffic, and
// a watch that reports changes.
//
// Linux: the routing table and the links, read over rtnetlink. A usable
// default route (unicast; "unreachable", "blackhole" and "prohibit" defaults
// do not count) on a link that is up and running makes the target reachable;
// when the best such route (lowest metric) goes through a link whose DEVTYPE
// is "wwan" (/sys/class/net/NAME/uevent), the cellular flag is set too. No
// usable route: no flags.
//
// Thread: flags() may be called from any thread. schedule() and unschedule()
// belong to the main thread; the callback runs on the main queue after every
// route or link change (changes close together are reported once). After
// unschedule() returns, the callback is not called again.
#pragma once
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api.h"

namespace vz::net {

using Flags = std::uint32_t;
// The platform's bit values.
inline constexpr Flags kTransientConnection = 0x1;
inline constexpr Flags kReachable = 0x2;
inline constexpr Flags kConnectionRequired = 0x4;
inline constexpr Flags kConnectionOnTraffic = 0x8;
inline constexpr Flags kInterventionRequired = 0x10;
inline constexpr Flags kConnectionOnDemand = 0x20;
inline constexpr Flags kIsLocalAddress = 0x10000;
inline constexpr Flags kIsDirect = 0x20000;
inline constexpr Flags kIsWWAN = 0x40000;

// The kernel's view, as plain data (what the flags are computed from).
struct VZ_API Route {
  int family = AF_INET;
  unsigned type = RTN_UNICAST;
  unsigned table = RT_TABLE_MAIN;
  int dstLength = 0;  // 0: a default route
  std::uint32_t metric = 0;
  std::vector<int> links;  // output interface(s): one, or a multipath route's hops
};
struct VZ_API Link {
  int index = 0;
  std::string name;
  unsigned flags = 0;  // IFF_*
  bool wwan = false;   // DEVTYPE=wwan
};
struct VZ_API KernelView {
  std::vector<Route> routes;
  std::vector<Link> links;
};
VZ_API Flags flagsFor(const KernelView& view);

// The routing table and links now; nullopt when rtnetlink cannot be read.
VZ_API std::optional<KernelView> readKernelView();

class VZ_API Target {
 public:
  virtual ~Target() = default;
  // The flags now; nullopt when they cannot be read.
  virtual std::optional<Flags> flags() const = 0;
  // Starts the watch; false when it cannot be set up.
  virtual bool schedule(std::function<void(Flags)> callback) = 0;
  virtual void unschedule() = 0;
};

class VZ_API Service {
 public:
  virtual ~Service() = default;
  // A target for the address; null when the service refuses it.
  virtual std::unique_ptr<Target> targetForAddress(const sockaddr* address, socklen_t length) = 0;
};

// The process's service (never null): the Linux one unless another was installed.
VZ_API std::shared_ptr<Service> service();
// Installs `s` (null restores the Linux one).
VZ_API void setService(std::shared_ptr<Service> s);

VZ_API std::unique_ptr<Service> makeLinuxService();
// Targets that can never read flags (the status is "not reachable") and never report changes.
VZ_API std::unique_ptr<Service> makeNullService();

// Test service: every target answers `flags` (nullopt: unreadable); change()
// reports new flags to every scheduled target from a worker thread through
// the main queue, as the kernel's watch does. Thread-safe.
class VZ_API RecordingService : public Service {
 public:
  std::unique_ptr<Target> targetForAddress(const sockaddr* address, socklen_t length) override;
  void setFlags(std::optional<Flags> flags);
  void change(Flags flags);
  bool refuseTargets = false;     // targetForAddress answers null
  bool refuseSchedule = false;    // schedule() fails

 private:
  friend class RecordingTarget;
  struct Shared {
    std::mutex mutex;
    std::optional<Flags> flags = kReachable;
    std::vector<std::shared_ptr<std::function<void(Flags)>>> watchers;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vz::net
