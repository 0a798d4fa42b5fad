// Contexts: native data and the status-event queue.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/context.h"
#include "host/fre.h"

namespace vz::test {
namespace {

using namespace vz::host;

// Checks that a host Context keeps a native-data pointer for its own handle and holds status
// events in a queue until deliverEvents() runs. The tests go in through the FRE C functions with
// context.handle() and see the outcome through result codes, out-parameters or listeners added on
// the C++ object. Dispatching only queues, so a listener sees nothing until the test calls
// deliverEvents(), whose return value is the number of events it took from the queue.
const uint8_t* u8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST(ContextNativeData, NoneBeforeThenTheSameDataOnEveryCall) {
  Context context("object");
  // Starts as a junk non-null pointer, so the null check below proves that the call wrote the
  // out-parameter.
  void* data = reinterpret_cast<void*>(1);
  ASSERT_EQ(FREGetContextNativeData(context.handle(), &data), FRE_OK);
  EXPECT_EQ(data, nullptr);
  int controller = 0;
  ASSERT_EQ(FRESetContextNativeData(context.handle(), &controller), FRE_OK);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(FREGetContextNativeData(context.handle(), &data), FRE_OK);
    EXPECT_EQ(data, &controller);
  }
  Context other("static");
  FREGetContextNativeData(other.handle(), &data);
  EXPECT_EQ(data, nullptr) << "native data belongs to one context";
}

TEST(ContextNativeData, UnknownContextIsInvalidArgument) {
  FREContext gone;
  {
    Context context("object");
    // The handle is carried out of the block, so the Context it names is already destroyed when
    // the loop uses it.
    gone = context.handle();
  }
  int x = 0;
  for (FREContext ctx : {gone, static_cast<FREContext>(nullptr), static_cast<FREContext>(&x)}) {
    void* data = &x;
    EXPECT_EQ(FREGetContextNativeData(ctx, &data), FRE_INVALID_ARGUMENT);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(FRESetContextNativeData(ctx, &x), FRE_INVALID_ARGUMENT);
    EXPECT_EQ(FREDispatchStatusEventAsync(ctx, u8("C"), u8("L")), FRE_INVALID_ARGUMENT);
  }
}

TEST(ContextEvents, QueuedUntilDeliveredThenInOrderToEveryListener) {
  Context context("object");
  std::vector<std::string> a, b;
  context.addListener([&](const StatusEvent& e) { a.push_back(e.code + "/" + e.level); });
  int idB = context.addListener([&](const StatusEvent& e) { b.push_back(e.code + "/" + e.level); });

  ASSERT_EQ(FREDispatchStatusEventAsync(context.handle(), u8("LOADED_IMAGE"), u8("door")), FRE_OK);
  ASSERT_EQ(FREDispatchStatusEventAsync(context.handle(), u8("LOADED_IMAGE"), u8("")), FRE_OK);
  EXPECT_TRUE(a.empty()) << "delivery is later, not during the dispatch";
  EXPECT_EQ(context.deliverEvents(), 2u);
  EXPECT_EQ(a, (std::vector<std::string>{"LOADED_IMAGE/door", "LOADED_IMAGE/"}));
  EXPECT_EQ(b, a);

  // Only the second listener goes: b must stay at its two entries while the event is still taken
  // from the queue.
  context.removeListener(idB);
  FREDispatchStatusEventAsync(context.handle(), u8("X"), u8("1"));
  EXPECT_EQ(context.deliverEvents(), 1u);
  EXPECT_EQ(b.size(), 2u);
  EXPECT_EQ(context.deliverEvents(), 0u) << "each event is delivered once";
}

TEST(ContextEvents, EventsQueuedByAListenerWaitForTheNextDelivery) {
  Context context("object");
  int seen = 0;
  context.addListener([&](const StatusEvent& e) {
    ++seen;
    if (e.code == "FIRST") FREDispatchStatusEventAsync(context.handle(), u8("SECOND"), u8(""));
  });
  FREDispatchStatusEventAsync(context.handle(), u8("FIRST"), u8(""));
  // The count is 1, not 2: SECOND joins the queue while FIRST is being delivered and must not
  // stretch the running delivery.
  EXPECT_EQ(context.deliverEvents(), 1u);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(context.deliverEvents(), 1u);
  EXPECT_EQ(seen, 2);
}

TEST(ContextEvents, DispatchFromManyThreadsLosesNothing) {
  Context context("object");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) FREDispatchStatusEventAsync(context.handle(), u8("T"), u8("x"));
    });
  // Joining first guarantees that all 4 x 250 = 1000 dispatches have finished before the queue is
  // counted.
  for (auto& t : threads) t.join();
  EXPECT_EQ(context.deliverEvents(), 1000u);
  EXPECT_EQ(FREDispatchStatusEventAsync(context.handle(), nullptr, u8("x")), FRE_INVALID_ARGUMENT);
  EXPECT_EQ(FREDispatchStatusEventAsync(context.handle(), u8("x"), nullptr), FRE_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace vz::test
