/*
 * Tests the calendar arithmetic, the conversion to local time and the fake clock. Calendar cases
 * go to seconds and back and must return unchanged. The zone test sets TZ for the whole process
 * and puts the earlier value back at the end. The fake clock is driven both by the test and by
 * auto advance, while the system clock gets only a range check, since its value cannot be known
 * beforehand.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "common/platform/clock_fake.h"

namespace kovan {
namespace {

using testing::CFakeClock;

TEST(CivilDate, RoundTripsAndKnowsWeekdays) {
  struct Case {
    LocalDateTime t;
    int weekday;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, 4},      // Thursday
      {{2000, 2, 29, 0, 23, 59, 59}, 2},  // leap day, Tuesday
      {{2026, 1, 5, 0, 2, 30, 0}, 1},     // Monday
      {{2026, 12, 31, 0, 12, 0, 0}, 4},  {{2100, 3, 1, 0, 0, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    // The weekday inside c.t is left at 0 because the conversion does not read it; the expected
    // one stands beside it.
    const LocalDateTime back = CivilFromSeconds(SecondsFromCivil(c.t));
    EXPECT_EQ(back.year, c.t.year);
    EXPECT_EQ(back.month, c.t.month);
    EXPECT_EQ(back.day, c.t.day);
    EXPECT_EQ(back.hour, c.t.hour);
    EXPECT_EQ(back.minute, c.t.minute);
    EXPECT_EQ(back.second, c.t.second);
    EXPECT_EQ(back.weekday, c.weekday) << c.t.year << "-" << c.t.month << "-" << c.t.day;
  }
}

#ifndef _WIN32
// The offset is the one in effect at the moment: daylight saving counts.
TEST(SystemClock, LocalTimeFollowsTheZoneRules) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  struct Case {
    const char* zone;
    int64_t utc;
    int offset;
    int hour;
    int minute;
  };
  // Two moments, one in January and one in July, are read in several zones. At 12:00 UTC an offset
  // of -300 minutes gives 7:00, and 630 gives 22:30.
  for (const Case& c : {Case{"America/New_York", 1705320000, -300, 7, 0},  // 2024-01-15 12:00 UTC
                        Case{"America/New_York", 1721044800, -240, 8, 0},  // 2024-07-15 12:00 UTC
                        Case{"Asia/Kolkata", 1705320000, 330, 17, 30},
                        Case{"Australia/Adelaide", 1705320000, 630, 22, 30},  // summer time
                        Case{"Australia/Adelaide", 1721044800, 570, 21, 30}}) {
    setenv("TZ", c.zone, 1);
    // Makes the C library read TZ again; localtime_r is not required to do so.
    tzset();
    const LocalDateTime t = LocalDateTimeAt(c.utc);
    EXPECT_EQ(t.offsetMinutes, c.offset) << c.zone;
    EXPECT_EQ(t.hour, c.hour) << c.zone;
    EXPECT_EQ(t.minute, c.minute) << c.zone;
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    // An unset TZ and an empty one mean different things, so a variable that was absent is removed
    // again.
    unsetenv("TZ");
  }
  tzset();
}
#endif

TEST(FakeClock, AdvanceMovesTicksAndLocalTime) {
  // The start tick lies 296 below 2^32, so 1000 ms later the count has wrapped to 704.
  CFakeClock clock({2026, 1, 5, 0, 23, 59, 59}, 4294967000u);
  clock.Advance(1000);
  EXPECT_EQ(clock.TickCount(), 4294968000u - 4294967296u);  // wraps like GetTickCount
  const LocalDateTime t = clock.Now();
  EXPECT_EQ(t.day, 6);
  EXPECT_EQ(t.weekday, 2);
  EXPECT_EQ(t.hour, 0);
  clock.AdvanceTo({2026, 1, 8, 0, 2, 30, 0});
  EXPECT_EQ(clock.Now().weekday, 4);
  EXPECT_EQ(clock.Now().minute, 30);
}

TEST(FakeClock, SleepBlocksUntilAdvancedOrAdvancesItself) {
  CFakeClock clock;
  const uint32_t start = clock.TickCount();
  std::thread sleeper([&] { clock.Sleep(500); });
  // The sleeper must have fixed its deadline before time moves. If Advance ran first, the deadline
  // would lie 500 ms past the new time and join would never return.
  ASSERT_TRUE(clock.WaitUntilBlocked(start + 500));
  clock.Advance(500);
  sleeper.join();
  EXPECT_EQ(clock.Blocked(), 0);

  clock.SetAutoAdvance(true);
  // A whole day passes at once on this thread; without auto advance the call would block, as
  // nobody is left to move the clock.
  clock.Sleep(86400000);
  EXPECT_EQ(clock.TickCount(), start + 500 + 86400000u);
}

TEST(SystemClock, LocalTimeIsPlausible) {
  const LocalDateTime t = SystemClock().Now();
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.weekday, 0);
  EXPECT_LE(t.weekday, 6);
}

}  // namespace
}  // namespace kovan
