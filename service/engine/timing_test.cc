/*
 * Checks the pass timing with literal tick counts, so no clock or waiting is involved.
 */
#include "service/engine/timing.h"

#include <gtest/gtest.h>

namespace kovan {
namespace {

// The calls share one PassTiming because each period is measured from the end kept by the call
// before: 7000 - 1800 = 5200.
TEST(PassTiming, KeepsFastPassesAndDiscardsSlowOnes) {
  PassTiming t;
  FinishPassTiming(t, 1000, 1800);
  EXPECT_EQ(t.dwDuration, 800u);
  EXPECT_EQ(t.dwPeriod, 3000u);  // no earlier end yet
  EXPECT_EQ(t.dwEndTick, 1800u);
  FinishPassTiming(t, 6800, 7000);
  EXPECT_EQ(t.dwPeriod, 5200u);
  EXPECT_EQ(t.dwEndTick, 7000u);
  FinishPassTiming(t, 12000, 15500);  // 3500 ms
  EXPECT_EQ(t.dwDuration, 0u);
  EXPECT_EQ(t.dwPeriod, 0u);
  EXPECT_EQ(t.dwEndTick, 0u);
  FinishPassTiming(t, 20000, 23000);  // exactly 3000 ms is still kept
  EXPECT_EQ(t.dwDuration, 3000u);
  PassTiming back;
  back.dwEndTick = 9000;
  FinishPassTiming(back, 8000, 8100);  // the last end lies after this start
  EXPECT_EQ(back.dwEndTick, 0u);
}

TEST(PassTiming, NextWait) {
  // PassTiming is filled in the order duration, period, end tick. In the first case 5000 - 1200
  // leaves 3800, and the pass length of 800 makes 4600. In the wrapped case unsigned subtraction
  // gives 0x200, or 512 ms, since the last end, hence 5000 - 512 = 4488.
  struct Case {
    const char* what;
    PassTiming timing;
    uint32_t base;
    bool add;
    uint32_t now;
    uint32_t interval;
    uint32_t expected;
  } cases[] = {
      {"ended 1200 ms ago, took 800", {800, 3000, 10000}, 5000, true, 11200, 5000, 4600},
      {"slow last pass: nothing kept", {0, 0, 0}, 5000, true, 11200, 5000, 8000},
      {"a measured pass of 0 ms adds nothing", {0, 3000, 10000}, 5000, true, 11200, 5000, 3800},
      {"refresh 500 ms after a pass", {800, 3000, 10000}, 3000, false, 10500, 5000, 2500},
      {"refresh 4 s after a pass", {800, 3000, 10000}, 3000, false, 14000, 5000, 0},
      {"duration of 3000 counts as none", {3000, 3000, 10000}, 5000, true, 10000, 5000, 8000},
      {"never above interval + 3000", {0, 0, 0}, 1000000, true, 0, 5000, 8000},
      {"tick count wrapped since the last end", {100, 3000, 0xFFFFFF00u}, 5000, false, 0x100, 5000, 4488},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeNextWait(c.timing, c.base, c.add, c.now, c.interval), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace kovan
