// Reachability from rtnetlink: a dump of the routes and links for the flags,
// and a socket in the route and link groups for the watch.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/net/reachability.h"

namespace vz::net {
namespace {

// Owns one descriptor, with -1 for none. A move leaves -1 behind, so a descriptor is closed by one
// object only.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&&) = delete;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Sends one dump request and feeds every answer message to `each`.
template <typename Each>
bool dump(int fd, std::uint16_t type, std::uint32_t seq, Each each) {
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  request.body.rtgen_family = AF_UNSPEC;
  if (::send(fd, &request, request.header.nlmsg_len, 0) < 0) return false;
  alignas(nlmsghdr) char buffer[32768];
  // An answer can span several datagrams, and only NLMSG_DONE ends it with true. On false, `each`
  // may already have taken part of the dump, so the caller must drop what it collected.
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // NLMSG_NEXT also lowers `n` by the aligned length of the message, which is how NLMSG_OK finds
    // the end of the datagram.
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_seq != seq) continue;
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      each(h);
    }
  }
}

void readRoute(const nlmsghdr* h, KernelView& view) {
  if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
  const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
  Route r;
  r.family = rt->rtm_family;
  r.type = rt->rtm_type;
  r.table = rt->rtm_table;
  r.dstLength = rt->rtm_dst_len;
  int length = static_cast<int>(RTM_PAYLOAD(h));
  for (auto* a = RTM_RTA(rt); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
    // rtm_table holds 8 bits, so a table id such as 1000 arrives whole only in this attribute,
    // which replaces the value taken from the header.
    if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= 4) std::memcpy(&r.table, RTA_DATA(a), 4);
    // A route without this attribute keeps metric 0, which no other route can undercut in
    // flagsFor().
    if (a->rta_type == RTA_PRIORITY && RTA_PAYLOAD(a) >= 4) std::memcpy(&r.metric, RTA_DATA(a), 4);
    if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= 4) {
      int index;
      std::memcpy(&index, RTA_DATA(a), 4);
      r.links.push_back(index);
    }
    if (a->rta_type == RTA_MULTIPATH) {
      int left = static_cast<int>(RTA_PAYLOAD(a));
      // `left` is lowered before `hop` moves on, because it needs the length of the hop just read.
      for (auto* hop = static_cast<const rtnexthop*>(RTA_DATA(a)); RTNH_OK(hop, left);
           left -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len)), hop = RTNH_NEXT(hop)) {
        r.links.push_back(hop->rtnh_ifindex);
      }
    }
  }
  view.routes.push_back(std::move(r));
}

bool isWwan(const std::string& name) {
  // The name becomes one component of a path, so anything that could lead out of its folder is
  // refused.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  std::ifstream in("/sys/class/net/" + name + "/uevent");
  for (std::string line; std::getline(in, line);)
    if (line == "DEVTYPE=wwan") return true;
  return false;
}

void readLink(const nlmsghdr* h, KernelView& view) {
  if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
  Link l;
  l.index = info->ifi_index;
  l.flags = info->ifi_flags;
  int length = static_cast<int>(IFLA_PAYLOAD(h));
  for (auto* a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
    if (a->rta_type == IFLA_IFNAME) {
      const char* s = static_cast<const char*>(RTA_DATA(a));
      // The copy stops at the first NUL or at the end of the payload, so an unterminated name is
      // not read past its attribute.
      l.name.assign(s, strnlen(s, RTA_PAYLOAD(a)));
    }
  }
  l.wwan = isWwan(l.name);
  view.links.push_back(std::move(l));
}

// With `groups` 0 the socket gets only the answers to its own requests, as readKernelView() needs;
// with group bits the kernel also sends it change messages. An empty Fd reports failure.
Fd openRoute(unsigned groups) {
  Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd) return fd;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) return Fd();
  return fd;  // moved
}

// Watches route and link changes on a thread of its own and reports them
// on the main queue; a report already waiting there covers later changes.
class Watch {
 public:
  struct State {
    std::mutex mutex;
    std::function<void(Flags)> callback;  // empty once unscheduled
    std::atomic<bool> pending{false};
  };

  static std::unique_ptr<Watch> start(std::function<void(Flags)> callback) {
    auto w = std::unique_ptr<Watch>(new Watch(std::move(callback)));
    if (!w->socket_ || !w->stop_) return nullptr;
    // The thread shares ownership of the state but borrows both descriptors as plain numbers,
    // which is why the destructor must join it before the members close them.
    w->thread_ = std::thread([state = w->state_, fd = w->socket_.get(), stopFd = w->stop_.get()] { run(state, fd, stopFd); });
    return w;
  }

  // Stops and joins the thread; its descriptors close after it has ended.
  ~Watch() {
    {
      // Cleared before the thread is stopped: a report still waiting on the main queue then finds
      // no callback and returns.
      std::lock_guard lock(state_->mutex);
      state_->callback = nullptr;
    }
    std::uint64_t one = 1;
    if (thread_.joinable()) {
      // Adding 1 to the eventfd makes it readable, which wakes the endless poll() in run().
      if (::write(stop_.get(), &one, sizeof one) < 0) vz::log("[reachability] cannot stop the watch thread");
      thread_.join();
    }
  }

 private:
  explicit Watch(std::function<void(Flags)> callback)
      : state_(std::make_shared<State>()),
        socket_(openRoute(RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE)),
        stop_(::eventfd(0, EFD_CLOEXEC)) {
    state_->callback = std::move(callback);
  }

  static void run(std::shared_ptr<State> state, int fd, int stopFd) {
    alignas(nlmsghdr) char buffer[16384];
    while (true) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) break;
      if (!fds[0].revents) continue;
      // The content is not parsed: a message only tells that something changed, and the report
      // reads the whole view afresh. MSG_DONTWAIT keeps the thread from blocking here, where it
      // could not see the stop event.
      ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && errno != ENOBUFS) continue;  // ENOBUFS: changes were lost; report anyway
      // Three changes before the main queue gets its turn give one report: the first sets
      // `pending`, the other two find it set.
      if (state->pending.exchange(true)) continue;
      dispatch::async([state] {
        // Cleared before the view is read, so a change during the read queues another report.
        // Cleared afterwards, that change could be missed.
        state->pending.store(false);
        std::function<void(Flags)> callback;
        {
          std::lock_guard lock(state->mutex);
          // Called from a copy with the mutex released, so the callback may unschedule its own
          // target: ~Watch takes the same mutex.
          callback = state->callback;
        }
        if (!callback) return;
        std::optional<KernelView> view = readKernelView();
        // An unreadable view is reported as 0, the same as no usable route; LinuxTarget::flags()
        // keeps the two apart with nullopt.
        callback(view ? flagsFor(*view) : 0);
      });
    }
  }

  std::shared_ptr<State> state_;
  Fd socket_, stop_;
  std::thread thread_;
};

class LinuxTarget : public Target {
 public:
  ~LinuxTarget() override { unschedule(); }
  std::optional<Flags> flags() const override {
    std::optional<KernelView> view = readKernelView();
    if (!view) return std::nullopt;
    return flagsFor(*view);
  }
  // Replaces an earlier watch, whose thread has ended before the new one starts. If the start
  // fails, no watch is left.
  bool schedule(std::function<void(Flags)> callback) override {
    unschedule();
    watch_ = Watch::start(std::move(callback));
    return watch_ != nullptr;
  }
  void unschedule() override { watch_.reset(); }

 private:
  std::unique_ptr<Watch> watch_;
};

class LinuxService : public Service {
 public:
  std::unique_ptr<Target> targetForAddress(const sockaddr* address, socklen_t length) override {
    // Only the families the kernel routes; the zero address stands for the internet in general.
    if (!address || length < sizeof(sockaddr) || (address->sa_family != AF_INET && address->sa_family != AF_INET6))
      return nullptr;
    // The address is checked but not kept, so all targets compute their flags from the same
    // default routes.
    return std::make_unique<LinuxTarget>();
  }
};

}  // namespace

// Opens a socket for each call, so calls on several threads share nothing. Routes and links come
// from two dumps, told apart by sequence numbers 1 and 2, and may differ if something changes in
// between; flagsFor() skips a link index it cannot find. If either dump fails there is no partial
// view.
std::optional<KernelView> readKernelView() {
  Fd fd = openRoute(0);
  if (!fd) return std::nullopt;
  KernelView view;
  if (!dump(fd.get(), RTM_GETROUTE, 1, [&](const nlmsghdr* h) { readRoute(h, view); })) return std::nullopt;
  if (!dump(fd.get(), RTM_GETLINK, 2, [&](const nlmsghdr* h) { readLink(h, view); })) return std::nullopt;
  return view;
}

std::unique_ptr<Service> makeLinuxService() { return std::make_unique<LinuxService>(); }

}  // namespace vz::net
