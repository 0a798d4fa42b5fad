// Reachability: whether the internet (or an address) can be reached, from the
// platform's reachability service (vz::net). The object owns its system
// target; destroying it stops the notifier first.
//
// Thread: create it and run its notifier on the main thread (the change
// callback runs there and posts "kNetworkReachabilityChangedNotification" on
// the notification centre, with this object as the notification's object).
// currentReachabilityStatus may be called on any thread.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

#include "platform/net/reachability.h"

inline constexpr const char* kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

class Reachability {
 public:
  // 0 not reachable, 1 through a local network, 2 through a cellular network.
  enum NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

  // The internet in general: reachabilityWithAddress with the IPv4 zero address.
  static std::unique_ptr<Reachability> reachabilityForInternetConnection();
  // Null when the system refuses a target for the address.
  static std::unique_ptr<Reachability> reachabilityWithAddress(const sockaddr* address, socklen_t length);
  ~Reachability();
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  // Registers the change callback with this object as its context; true when in place.
  bool startNotifier();
  void stopNotifier();
  // 0 when the flags cannot be read, otherwise networkStatusForFlags.
  NetworkStatus currentReachabilityStatus() const;
  // Logs the flags ("Reachability Flag Status: ...") and maps them to a status.
  static NetworkStatus networkStatusForFlags(vz::net::Flags flags);
  // The log line's text for the flags (without the trailing newline).
  static std::string flagStatusText(vz::net::Flags flags);

  // The change callback: `info` must be a Reachability; anything else is
  // reported ("info was NULL in ReachabilityCallback", "info was wrong class
  // in ReachabilityCallback") and ignored.
  static void ReachabilityCallback(vz::net::Flags flags, void* info);

 private:
  explicit Reachability(std::unique_ptr<vz::net::Target> target) : reachabilityRef_(std::move(target)) {}
  static constexpr unsigned kTypeMark = 0x52454348;  // tells a Reachability context from another
  unsigned typeMark_ = kTypeMark;
  std::unique_ptr<vz::net::Target> reachabilityRef_;
  bool notifying_ = false;
};
