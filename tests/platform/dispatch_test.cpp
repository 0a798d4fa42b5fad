/*
 * Checks task queues, a hand-driven clock and the worker pool by what their tasks write into
 * locals captured by reference. Queued tasks run inside pump(), so a test posts, pumps and then
 * looks, moving a local clock with advance() when a delay matters. The pool runs its tasks by
 * itself, so that test waits on futures or waitIdle() before it reads a result.
 */
#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace vz::test {
namespace {

using namespace vz::dispatch;

// The global main queue may hold other tests' leftover tasks; tests here use
// their own queue and clock unless they are about the process-wide ones.
TEST(MainQueue, TaskPostedFromAnotherThreadRunsOnMainThreadAtPump) {
  ASSERT_TRUE(isMainThread());
  bool ranOnMain = false, ran = false, posterWasMain = true;
  std::thread poster([&] {
    posterWasMain = isMainThread();
    async([&] {
      ran = true;
      ranOnMain = isMainThread();
    });
  });
  // Joining orders the poster's writes to these plain bools before the reads below, and makes sure
  // the task is queued before the pump.
  poster.join();
  EXPECT_FALSE(posterWasMain);
  EXPECT_FALSE(ran) << "a posted task must wait for the host's pump";
  mainQueue().pump();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(ranOnMain);
}

TEST(TaskQueue, DelayedTasksFallDueOnTheDrivenClockInDueThenPostingOrder) {
  Clock clock;
  TaskQueue q(clock);
  std::vector<std::string> order;
  q.postAfter(0.05, [&] { order.push_back("after 0.05"); });
  q.postAfter(0.02, [&] { order.push_back("after 0.02"); });
  q.post([&] { order.push_back("now 1"); });
  q.post([&] { order.push_back("now 2"); });
  q.postAfter(-1, [&] { order.push_back("negative delay counts as now"); });

  EXPECT_EQ(q.pump(), 3u);
  EXPECT_EQ(order, (std::vector<std::string>{"now 1", "now 2", "negative delay counts as now"}));

  // At 0.049 only the task due at 0.02 has come due; the last 0.001 brings the clock to 0.05, and
  // a task due exactly now runs.
  clock.advance(0.049);
  q.pump();
  EXPECT_EQ(order.back(), "after 0.02");
  EXPECT_EQ(order.size(), 4u);

  clock.advance(0.001);
  q.pump();
  EXPECT_EQ(order.back(), "after 0.05");
  EXPECT_EQ(q.pending(), 0u);
}

TEST(TaskQueue, TasksPostedByATaskForNowRunInTheSamePumpButLaterOnesWait) {
  Clock clock;
  TaskQueue q(clock);
  int chained = 0, delayed = 0;
  q.post([&] {
    ++chained;
    q.post([&] { ++chained; });
    q.postAfter(0.1, [&] { ++delayed; });
  });
  EXPECT_EQ(q.pump(), 2u);
  EXPECT_EQ(chained, 2);
  EXPECT_EQ(delayed, 0);
  EXPECT_DOUBLE_EQ(q.nextDue(), 0.1);
}

TEST(TaskQueue, ATaskThatRepostsItselfCannotHangThePump) {
  Clock clock;
  TaskQueue q(clock);
  std::function<void()> again = [&] { q.post(again); };
  q.post(again);
  EXPECT_EQ(q.pump(), TaskQueue::kPumpLimit);
  EXPECT_EQ(q.pending(), 1u);
  // The leftover task holds a reference to again, which is destroyed before q, so it is dropped
  // here first.
  q.clear();
}

TEST(Clock, IgnoresBackwardAndNonFiniteSteps) {
  Clock clock;
  clock.advance(1.5);
  for (double bad : {-1.0, 0.0, std::nan(""), HUGE_VAL}) clock.advance(bad);
  EXPECT_DOUBLE_EQ(clock.now(), 1.5);
}

TEST(GlobalQueue, RunsTasksInParallelOffTheMainThreadAndHandsResultsBack) {
  // With a single worker the first task would wait in the latch forever, and the futures below
  // with it.
  ASSERT_GE(globalQueue().threadCount(), 2u);
  // Both tasks must be running at once to pass the latch.
  std::latch both(2);
  std::promise<bool> a, b;
  globalAsync([&] {
    both.arrive_and_wait();
    a.set_value(isMainThread());
  });
  globalAsync([&] {
    both.arrive_and_wait();
    b.set_value(isMainThread());
  });
  EXPECT_FALSE(a.get_future().get());
  EXPECT_FALSE(b.get_future().get());

  bool delivered = false;
  globalAsync([&] { async([&] { delivered = isMainThread(); }); });
  // The worker must have posted before the main queue is pumped, or the pump would find nothing.
  globalQueue().waitIdle();
  mainQueue().pump();
  EXPECT_TRUE(delivered);
}

}  // namespace
}  // namespace vz::test
