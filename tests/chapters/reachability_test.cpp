// Reachability: the status for each set of flags, the flags for the kernel's
// routes and links, the real rtnetlink reader and watch in network
// namespaces of the test's own, and the change notification.
#include <gtest/gtest.h>
#include <net/if.h>

#include <array>
#include <cstdio>
#include <memory>

#include "VuvaZIV/ios/VuvaZIVIosExtension/Reachability/Reachability.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log.h"
#include "platform/notify/notify.h"
#include "tests/chapters/chapter_fixture.h"

using namespace vz::net;

namespace vz::test {
namespace {

// Works from pure functions towards the real system. Flag values are first turned into a status
// and a log line, then flagsFor derives flags from routes and links built by the helpers route and
// link. Next, a probe program runs under unshare and its printed text is compared, with a skip
// where the machine allows no namespace or route. Last, a Reachability object runs on a recording
// service that the fixture installs; its reports wait on the main queue, so a test has to pump
// that queue before it can expect a notification.
TEST(ReachabilityStatus, FlagTable) {
  struct Case {
    Flags flags;
    Reachability::NetworkStatus status;
  } cases[] = {
      {0x2, Reachability::ReachableViaWiFi},       {0x6, Reachability::NotReachable},
      {0x26, Reachability::ReachableViaWiFi},      {0x36, Reachability::NotReachable},
      {0xE, Reachability::ReachableViaWiFi},       {0x1E, Reachability::NotReachable},
      {0x40006, Reachability::ReachableViaWWAN},   {0x40002, Reachability::ReachableViaWWAN},
      {0x40000, Reachability::NotReachable},       {0x0, Reachability::NotReachable},
      {0x30000 | 0x1, Reachability::NotReachable}, {0x70036, Reachability::ReachableViaWWAN},
  };
  // The table shows which bit wins. 0x2 alone is Wi-Fi, adding 0x4 (0x6) makes it not reachable,
  // adding 0x20 (0x26) restores it, and adding 0x10 (0x36) takes it away again. Bit 0x40000
  // overrides all of that, as in 0x70036, but only together with 0x2: 0x40000 alone is not
  // reachable.
  for (const Case& c : cases) EXPECT_EQ(Reachability::networkStatusForFlags(c.flags), c.status) << std::hex << c.flags;
}

TEST(ReachabilityStatus, LogsOneCharacterPerFlag) {
  vz::LogCapture log;
  Reachability::networkStatusForFlags(0x40002);
  EXPECT_TRUE(log.contains("Reachability Flag Status: WR ------- networkStatusForFlags"));
  EXPECT_EQ(Reachability::flagStatusText(0x2), "Reachability Flag Status: -R ------- networkStatusForFlags");
  // 0x7003F sets nine bits, and each of the nine places shows its letter; a clear bit shows a dash
  // in its place, as in the line above.
  EXPECT_EQ(Reachability::flagStatusText(0x7003F), "Reachability Flag Status: WR tcCiDld networkStatusForFlags");
}

Link link(int index, unsigned flags, bool wwan = false) {
  std::string name = "l";  // built up by appending: GCC 12 warns falsely on "x" + std::string
  name += std::to_string(index);
  return {index, name, flags, wwan};
}
// The defaults describe a usable default route: unicast, in the main table, with a destination
// length of 0, which matches every address. A case overrides just the arguments it is about.
Route route(std::vector<int> links, unsigned type = RTN_UNICAST, int dst = 0, std::uint32_t metric = 0,
            unsigned table = RT_TABLE_MAIN) {
  Route r;
  r.type = type;
  r.dstLength = dst;
  r.metric = metric;
  r.table = table;
  r.links = std::move(links);
  return r;
}

TEST(ReachabilityKernel, FlagsForRoutesAndLinks) {
  // Both bits are needed. IFF_UP says the link is switched on, IFF_RUNNING that it is operational,
  // and a case below with IFF_UP alone gives no flags.
  const unsigned upRunning = IFF_UP | IFF_RUNNING;
  struct Case {
    const char* what;
    KernelView view;
    Flags flags;
  } cases[] = {
      {"nothing", {}, 0},
      {"default route, link up", {{route({2})}, {link(2, upRunning)}}, kReachable},
      {"link up, not running", {{route({2})}, {link(2, IFF_UP)}}, 0},
      {"link down", {{route({2})}, {link(2, 0)}}, 0},
      {"only a subnet route", {{route({2}, 1, 24)}, {link(2, upRunning)}}, 0},
      {"unreachable default", {{route({2}, 7)}, {link(2, upRunning)}}, 0},
      {"blackhole default", {{route({2}, 6)}, {link(2, upRunning)}}, 0},
      {"local table only", {{route({2}, 1, 0, 0, 255)}, {link(2, upRunning)}}, 0},
      {"cellular link", {{route({3})}, {link(3, upRunning, true)}}, kReachable | kIsWWAN},
      {"Wi-Fi preferred by metric", {{route({3}, 1, 0, 700), route({2}, 1, 0, 100)}, {link(2, upRunning), link(3, upRunning, true)}}, kReachable},
      {"cellular preferred by metric", {{route({3}, 1, 0, 50), route({2}, 1, 0, 100)}, {link(2, upRunning), link(3, upRunning, true)}}, kReachable | kIsWWAN},
      {"multipath with one hop up", {{route({4, 2})}, {link(2, upRunning), link(4, 0)}}, kReachable},
      {"route to a missing link", {{route({9})}, {link(2, upRunning)}}, 0},
  };
  // The lower metric wins whatever the order of the routes. Cellular is listed first in both
  // metric cases: at 700 against 100 it loses to Wi-Fi, at 50 against 100 it wins and adds
  // kIsWWAN. For the multipath route one working hop is enough, although link 4, named first, is
  // down.
  for (const Case& c : cases) EXPECT_EQ(flagsFor(c.view), c.flags) << c.what;
}

// Runs the probe in a new network namespace; nullopt when the machine refuses one.
std::optional<std::string> inNamespace(const std::string& script) {
  // A trial run with a harmless command separates a refused namespace from a script that fails
  // inside one.
  if (run("unshare -n true 2>/dev/null") != 0) return std::nullopt;
  // Standard error joins the output, so callers can recognise a failed ip command by its text; the
  // exit status is not passed on.
  std::string command = "unshare -n sh -c " + shellQuote(script) + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), &pclose);
  std::string out;
  std::array<char, 256> buf{};
  while (p && fgets(buf.data(), buf.size(), p.get())) out += buf.data();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ReachabilityKernel, RealReaderInNamespacesOfItsOwn) {
  const std::string probe = shellQuote(VZ_REACHABILITY_PROBE);
  auto none = inNamespace(probe);
  // The later calls in this test dereference their result unchecked, relying on this first one
  // having got a namespace.
  if (!none) GTEST_SKIP() << "this machine gives the test no network namespace (unshare -n)";
  EXPECT_EQ(*none, "0x0") << "a namespace of its own has no route";

  // The namespace's own loopback link carries the routes (no module needed).
  auto upOnly = inNamespace("ip link set lo up && " + probe);
  EXPECT_EQ(*upOnly, "0x0") << "a link without a default route";
  auto routed = inNamespace("ip link set lo up && ip route add default dev lo && " + probe);
  // If ip cannot add the route, && keeps the probe from running and the output is ip's error
  // message, which does not start with 0x.
  if (routed->find("0x") != 0) GTEST_SKIP() << "cannot add routes here: " << *routed;
  EXPECT_EQ(*routed, "0x2");
  auto blackhole = inNamespace("ip link set lo up && ip route add blackhole default && " + probe);
  EXPECT_EQ(*blackhole, "0x0");
  auto unreachable = inNamespace("ip link set lo up && ip route add unreachable default && " + probe);
  EXPECT_EQ(*unreachable, "0x0");
}

TEST(ReachabilityKernel, WatchReportsARouteChangeOnTheMainQueue) {
  const std::string probe = shellQuote(VZ_REACHABILITY_PROBE);
  // The command true prints nothing, so the result is an empty string; the check is for nullopt,
  // not for text.
  if (!inNamespace("true")) GTEST_SKIP() << "this machine gives the test no network namespace (unshare -n)";
  // The probe starts its watch before it runs the quoted command, so the route appears while the
  // watch is on. The command inherits the probe's namespace.
  auto out = inNamespace("ip link set lo up && " + probe + " --watch 'ip route add default dev lo'");
  if (out->find("RTNETLINK") != std::string::npos) GTEST_SKIP() << "cannot add routes here: " << *out;
  EXPECT_EQ(*out, "changed 0x2");
}

class ReachabilityObject : public ::testing::Test {
 protected:
  void SetUp() override { setService(fake_); }
  void TearDown() override {
    setService(nullptr);
    // A report still queued here would otherwise run in a later test that pumps the same queue.
    vz::dispatch::mainQueue().clear();
  }
  std::shared_ptr<RecordingService> fake_ = std::make_shared<RecordingService>();
};

TEST_F(ReachabilityObject, NotifierPostsTheChangeWithTheObject) {
  auto r = Reachability::reachabilityForInternetConnection();
  ASSERT_TRUE(r);
  // Set after the object was made, which shows that the status is read when asked for and not kept
  // from creation.
  fake_->setFlags(0x40002);
  EXPECT_EQ(r->currentReachabilityStatus(), Reachability::ReachableViaWWAN);
  int posts = 0;
  const void* object = nullptr;
  vz::notify::Token token = vz::notify::centre().observe(
      kReachabilityChangedNotification, nullptr, vz::notify::Queue::Posting, [&](const vz::notify::Notification& n) {
        ++posts;
        object = n.object;
        EXPECT_TRUE(vz::dispatch::isMainThread());
      });
  ASSERT_TRUE(r->startNotifier());
  // The recording service also keeps the changed value as its current flags, which is why the
  // status read after the pump is NotReachable.
  fake_->change(0);
  EXPECT_EQ(posts, 0) << "reports reach the main queue first";
  vz::dispatch::mainQueue().pump();
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(object, r.get());
  EXPECT_EQ(r->currentReachabilityStatus(), Reachability::NotReachable);

  r->stopNotifier();
  fake_->change(2);
  vz::dispatch::mainQueue().pump();
  EXPECT_EQ(posts, 1);
  // A report queued before the object went is dropped.
  ASSERT_TRUE(r->startNotifier());
  fake_->change(2);
  // The report is already on the main queue at this point, so the object goes between the report
  // and its delivery.
  r.reset();
  vz::dispatch::mainQueue().pump();
  EXPECT_EQ(posts, 1);
}

TEST_F(ReachabilityObject, RefusalsAndBadContexts) {
  fake_->setFlags(std::nullopt);
  auto r = Reachability::reachabilityForInternetConnection();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->currentReachabilityStatus(), Reachability::NotReachable) << "unreadable flags";
  fake_->refuseSchedule = true;
  EXPECT_FALSE(r->startNotifier());
  // Set only now, because the object used above needed a target of its own.
  fake_->refuseTargets = true;
  EXPECT_FALSE(Reachability::reachabilityForInternetConnection());

  vz::LogCapture log;
  Reachability::ReachabilityCallback(2, nullptr);
  int notReachability = 0;
  // A valid address of something that is not a Reachability: the callback has to tell it apart and
  // log it, not just check for null.
  Reachability::ReachabilityCallback(2, &notReachability);
  EXPECT_TRUE(log.contains("info was NULL in ReachabilityCallback"));
  EXPECT_TRUE(log.contains("info was wrong class in ReachabilityCallback"));
}

}  // namespace
}  // namespace vz::test
