// Reachability: whether the network can reach a host (SCNetworkReachability).
// Main thread. The object owns its system target; destroying it stops the notifier.
#pragma once
#include <memory>

class Reachability {
 public:
  // 0 not reachable, 1 through a local network, 2 through a cellular network.
  enum NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

  // The internet in general (the IPv4 zero address); null when the system refuses.
  static std::unique_ptr<Reachability> reachabilityForInternetConnection();
  ~Reachability();

  // Starts watching for changes; true when the watch is in place.
  bool startNotifier();
  void stopNotifier();
  NetworkStatus currentReachabilityStatus() const;

 private:
  Reachability() = default;
  bool notifying_ = false;
};
