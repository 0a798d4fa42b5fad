// The reachability probe lands with the network work; until then the object
// watches nothing and reports the local network as reachable.
#include "VuvaZIV/ios/VuvaZIVIosExtension/Reachability/Reachability.h"

std::unique_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
  return std::unique_ptr<Reachability>(new Reachability());
}

Reachability::~Reachability() { stopNotifier(); }

bool Reachability::startNotifier() {
  notifying_ = true;
  return true;
}

void Reachability::stopNotifier() { notifying_ = false; }

Reachability::NetworkStatus Reachability::currentReachabilityStatus() const { return ReachableViaWiFi; }
