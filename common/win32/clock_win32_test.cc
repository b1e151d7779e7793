#include "common/win32/clock_win32.h"

#include <gtest/gtest.h>

#include "common/platform/sync.h"

namespace kovan {
namespace {

TEST(Win32Clock, CalendarAndWeekdayAgree) {
  const LocalDateTime t = Win32Clock().Now();
  EXPECT_GE(t.year, 2020);
  // The weekday the system gives matches the date's.
  const int64_t days = DaysFromCivil(t.year, t.month, t.day);
  EXPECT_EQ(t.weekday, static_cast<int>(((days % 7) + 7 + 4) % 7));
  // The same calendar as the C library's local time, to the minute, except
  // across a minute's turn.
  const LocalDateTime c = SystemClock().Now();
  const LocalDateTime again = Win32Clock().Now();
  if (again.minute == t.minute) {
    EXPECT_EQ(c.year, t.year);
    EXPECT_EQ(c.day, t.day);
    EXPECT_EQ(c.hour, t.hour);
    EXPECT_EQ(c.minute, t.minute);
  }
  // Both know the same offset from UTC.
  EXPECT_EQ(t.offsetMinutes, c.offsetMinutes);
}

TEST(Win32Clock, EventsWaitOnIt) {
  CManualResetEvent e;
  EXPECT_FALSE(e.Wait(10, Win32Clock()));
  e.Set();
  EXPECT_TRUE(e.Wait(10000, Win32Clock()));
}

}  // namespace
}  // namespace kovan
