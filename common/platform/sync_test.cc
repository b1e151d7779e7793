/*
 * Checks manual-reset events and the wait for any of several, mostly on a fake clock. Where a
 * waiter must really block, the test runs it in a second thread, lets the clock confirm that it is
 * blocked, and only then sets an event or advances time. The result is read after the join, which
 * makes the access free of a race.
 */
#include "common/platform/sync.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/platform/clock_fake.h"

namespace kovan {
namespace {

using testing::CFakeClock;

TEST(ManualResetEvent, StaysSetUntilReset) {
  CManualResetEvent e;
  EXPECT_FALSE(e.IsSet());
  e.Set();
  CFakeClock clock;
  EXPECT_TRUE(e.Wait(0, clock));
  EXPECT_TRUE(e.Wait(0, clock));  // manual reset: a wait does not consume it
  e.Reset();
  EXPECT_FALSE(e.Wait(0, clock));
}

TEST(WaitForAny, ReturnsLowestSetEventOrTimeout) {
  CFakeClock clock;
  CManualResetEvent a, b, c;
  CManualResetEvent* events[] = {&a, &b, &c};
  EXPECT_EQ(WaitForAny(events, 0, clock), kWaitTimeout);
  c.Set();
  b.Set();
  // The index decides, not the order of setting: c was set first, yet b wins.
  EXPECT_EQ(WaitForAny(events, 1000, clock), 1u);
  b.Reset();
  EXPECT_EQ(WaitForAny(events, 1000, clock), 2u);
  CManualResetEvent* none[] = {&a, nullptr};
  EXPECT_EQ(WaitForAny(none, 0, clock), kWaitFailed);
}

TEST(WaitForAny, WakesOnSetFromAnotherThread) {
  CFakeClock clock;
  CManualResetEvent a, b;
  CManualResetEvent* events[] = {&a, &b};
  uint32_t result = 0;
  // Taken before the thread starts, to name the deadline the waiter will block on.
  const uint32_t deadline = clock.TickCount() + 60000;
  std::thread waiter([&] { result = WaitForAny(events, 60000, clock); });
  ASSERT_TRUE(clock.WaitUntilBlocked(deadline));
  b.Set();
  waiter.join();
  EXPECT_EQ(result, 1u);
}

TEST(WaitForAny, TimesOutWhenTheFakeTimeComes) {
  CFakeClock clock;
  CManualResetEvent a;
  CManualResetEvent* events[] = {&a};
  uint32_t result = 0;
  const uint32_t deadline = clock.TickCount() + 3000;
  std::thread waiter([&] { result = WaitForAny(events, 3000, clock); });
  ASSERT_TRUE(clock.WaitUntilBlocked(deadline));
  // One millisecond short of the deadline must not wake the waiter.
  clock.Advance(2999);
  EXPECT_TRUE(clock.IsBlockedUntil(deadline));
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(result, kWaitTimeout);
}

TEST(WaitForAny, RealClockTimesOut) {
  CManualResetEvent a;
  CManualResetEvent* events[] = {&a};
  EXPECT_EQ(WaitForAny(events, 20, SystemClock()), kWaitTimeout);
}

}  // namespace
}  // namespace kovan
