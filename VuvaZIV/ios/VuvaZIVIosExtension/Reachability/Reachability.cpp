/*
 * Turns the platform's reachability flags into one of three statuses, on request or after a
 * change. The factories wrap a target from the network service, and currentReachabilityStatus
 * reads that target's flags and maps them. startNotifier schedules a callback that posts a
 * notification carrying the object but not the flags, so an observer that needs the status has to
 * ask for it.
 */
#include "VuvaZIV/ios/VuvaZIVIosExtension/Reachability/Reachability.h"

#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "platform/notify/notify.h"

std::unique_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
  sockaddr_in zero;
  std::memset(&zero, 0, sizeof zero);
  zero.sin_family = AF_INET;
  return reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&zero), sizeof zero);
}

std::unique_ptr<Reachability> Reachability::reachabilityWithAddress(const sockaddr* address, socklen_t length) {
  std::unique_ptr<vz::net::Target> target = vz::net::service()->targetForAddress(address, length);
  if (!target) return nullptr;
  return std::unique_ptr<Reachability>(new Reachability(std::move(target)));
}

Reachability::~Reachability() {
  // The scheduled callback holds a raw pointer to this object, so it is unscheduled before the
  // members go.
  stopNotifier();
  typeMark_ = 0;
}

bool Reachability::startNotifier() {
  void* context = this;
  notifying_ = reachabilityRef_->schedule([context](vz::net::Flags flags) { ReachabilityCallback(flags, context); });
  return notifying_;
}

void Reachability::stopNotifier() {
  if (reachabilityRef_) reachabilityRef_->unschedule();
  notifying_ = false;
}

Reachability::NetworkStatus Reachability::currentReachabilityStatus() const {
  std::optional<vz::net::Flags> flags = reachabilityRef_->flags();
  if (!flags) return NotReachable;
  return networkStatusForFlags(*flags);
}

std::string Reachability::flagStatusText(vz::net::Flags f) {
  using namespace vz::net;
  // The finished text is 58 characters, so it fits with its terminator.
  char line[96];
  std::snprintf(line, sizeof line, "Reachability Flag Status: %c%c %c%c%c%c%c%c%c %s", (f & kIsWWAN) ? 'W' : '-',
                (f & kReachable) ? 'R' : '-', (f & kTransientConnection) ? 't' : '-',
                (f & kConnectionRequired) ? 'c' : '-', (f & kConnectionOnTraffic) ? 'C' : '-',
                (f & kInterventionRequired) ? 'i' : '-', (f & kConnectionOnDemand) ? 'D' : '-',
                (f & kIsLocalAddress) ? 'l' : '-', (f & kIsDirect) ? 'd' : '-', "networkStatusForFlags");
  return line;
}

// Later rules override earlier ones. Reachable with a connection required gives NotReachable;
// adding on-demand without intervention gives ReachableViaWiFi; adding the WWAN flag gives
// ReachableViaWWAN.
Reachability::NetworkStatus Reachability::networkStatusForFlags(vz::net::Flags f) {
  using namespace vz::net;
  vz::log("%s", flagStatusText(f).c_str());
  if ((f & kReachable) == 0) return NotReachable;
  NetworkStatus status = (f & kConnectionRequired) == 0 ? ReachableViaWiFi : NotReachable;
  if ((f & (kConnectionOnTraffic | kConnectionOnDemand)) != 0 && (f & kInterventionRequired) == 0) {
    status = ReachableViaWiFi;
  }
  // Comes last so that a cellular route replaces either result above, even NotReachable from a
  // required connection.
  if ((f & kIsWWAN) != 0) status = ReachableViaWWAN;
  return status;
}

void Reachability::ReachabilityCallback(vz::net::Flags, void* info) {
  if (!info) {
    vz::log("info was NULL in ReachabilityCallback");
    return;
  }
  auto* self = static_cast<Reachability*>(info);
  if (self->typeMark_ != kTypeMark) {
    vz::log("info was wrong class in ReachabilityCallback");
    return;
  }
  vz::notify::centre().post(kReachabilityChangedNotification, self);
}
