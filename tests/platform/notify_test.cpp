/*
 * Posts notifications through the process-wide centre and checks which observers are called, on
 * which thread and when. An observer names a queue: Posting runs it inside post(), Main holds the
 * call until the main queue is pumped, and Global hands it to a worker. The returned token keeps
 * the observation alive, so each test holds it for as long as it expects calls.
 */
#include "platform/notify/notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace vz::test {
namespace {

using namespace vz::notify;

TEST(Notify, MainQueueObserverRunsOnMainAtPumpWithUserInfoPostedFromAnotherThread) {
  // Other tests may have left tasks on the shared queue; they run before this test starts
  // counting.
  dispatch::mainQueue().pump();
  int calls = 0;
  bool onMain = false;
  plist::Dictionary seen;
  Token t = centre().observe("Changed", nullptr, Queue::Main, [&](const Notification& n) {
    ++calls;
    onMain = dispatch::isMainThread();
    seen = n.userInfo;
  });
  std::thread([] { centre().post("Changed", nullptr, {{"keys", plist::Array{"profile_1"}}}); }).join();
  centre().post("Other");
  EXPECT_EQ(calls, 0) << "a main-queue observer never runs inside post()";
  dispatch::mainQueue().pump();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(seen["keys"], plist::Value(plist::Array{"profile_1"}));
}

TEST(Notify, ObjectFilterPostingQueueAndEveryName) {
  int a = 0, b = 0, any = 0;
  int storeA = 0, storeB = 0;
  Token ta = centre().observe("N", &storeA, Queue::Posting, [&](const Notification&) { ++a; });
  Token tb = centre().observe("N", nullptr, Queue::Posting, [&](const Notification&) { ++b; });
  Token tall = centre().observe("", nullptr, Queue::Posting, [&](const Notification&) { ++any; });
  // The first post matches all three observers, the second misses ta because its object differs,
  // and the third reaches only the empty name: 1, 2 and 3 calls.
  centre().post("N", &storeA);
  centre().post("N", &storeB);
  centre().post("M");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(any, 3);
}

TEST(Notify, DestroyedTokenStopsCallsAlreadyQueued) {
  dispatch::mainQueue().pump();
  size_t before = centre().observerCount();
  int calls = 0;
  {
    Token t = centre().observe("N", nullptr, Queue::Main, [&](const Notification&) { ++calls; });
    EXPECT_EQ(centre().observerCount(), before + 1);
    centre().post("N");
    Token moved = std::move(t);
    EXPECT_FALSE(t);
    EXPECT_TRUE(moved);
  }
  EXPECT_EQ(centre().observerCount(), before);
  dispatch::mainQueue().pump();
  EXPECT_EQ(calls, 0) << "the call queued before the token went must not run";
}

TEST(Notify, GlobalQueueObserverRunsOffTheMainThread) {
  // -1 stays if the observer is never called, which 0 could not tell from a call on the main
  // thread.
  std::atomic<int> offMain{-1};
  Token t = centre().observe("G", nullptr, Queue::Global,
                             [&](const Notification&) { offMain = dispatch::isMainThread() ? 0 : 1; });
  centre().post("G");
  dispatch::globalQueue().waitIdle();
  EXPECT_EQ(offMain.load(), 1);
}

}  // namespace
}  // namespace vz::test
