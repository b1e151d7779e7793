#include "service/engine/schedule.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/platform/clock_fake.h"
#include "common/report.h"

namespace kovan {
namespace {

using testing::CFakeClock;

SCHEDULEINFO Schedule(std::initializer_list<int> weekdays, uint32_t hour, uint32_t minute, uint32_t on = 1) {
  SCHEDULEINFO s{};
  s.dwEnable = on;
  uint32_t* days[7] = {&s.dwSun, &s.dwMon, &s.dwTue, &s.dwWed, &s.dwThu, &s.dwFri, &s.dwSat};
  for (int d : weekdays) *days[d] = 1;
  s.dwHour = hour;
  s.dwMinute = minute;
  return s;
}

TEST(Schedule, MatchesDayAndMinute) {
  const SCHEDULEINFO s = Schedule({1, 4}, 2, 30);
  struct Case {
    LocalDateTime t;
    bool match;
  } cases[] = {
      {{2026, 1, 5, 1, 2, 30, 0}, true},   // Monday 02:30:00
      {{2026, 1, 5, 1, 2, 30, 59}, true},  // the whole minute
      {{2026, 1, 5, 1, 2, 31, 0}, false}, {{2026, 1, 5, 1, 2, 29, 59}, false},
      {{2026, 1, 6, 2, 2, 30, 0}, false},  // Tuesday
      {{2026, 1, 8, 4, 2, 30, 0}, true},   // Thursday
  };
  for (const Case& c : cases) EXPECT_EQ(ScheduleMatches(s, c.t), c.match) << c.t.weekday << " " << c.t.minute;
  // Hours and minutes come unchecked from the pipe: no overflow into a match.
  SCHEDULEINFO odd = s;
  odd.dwHour = 0x04444444u;
  EXPECT_FALSE(ScheduleMatches(odd, {2026, 1, 5, 1, 2, 30, 0}));
}

TEST(Schedule, ClearsTheMarkOnANewDateAndKeepsItOnTheSame) {
  const SCHEDULEINFO s = Schedule({1}, 2, 30);
  const LocalDateTime monday{2026, 1, 5, 1, 2, 30, 0};
  bool fired = true;
  EXPECT_TRUE(ScheduleDue(s, monday, ScheduleDate{2025, 12, 29}, &fired));
  EXPECT_FALSE(fired);
  fired = true;
  EXPECT_FALSE(ScheduleDue(s, monday, ScheduleDate{2026, 1, 5}, &fired));
  EXPECT_TRUE(fired);
  fired = false;  // cleared by a settings change
  EXPECT_TRUE(ScheduleDue(s, monday, ScheduleDate{2026, 1, 5}, &fired));
}

TEST(Schedule, TimeChangeRule) {
  const SCHEDULEINFO s = Schedule({1}, 2, 30);
  EXPECT_FALSE(ScheduleTimeChanged(s, Schedule({2, 3}, 2, 30)));
  EXPECT_TRUE(ScheduleTimeChanged(s, Schedule({1}, 3, 30)));
  EXPECT_TRUE(ScheduleTimeChanged(s, Schedule({1}, 2, 45)));
  EXPECT_TRUE(ScheduleTimeChanged(s, Schedule({1}, 2, 30, 0)));
}

// Runs the watcher over a stretch of fake time on its own thread, with the
// clock advancing itself, and returns the local times of the start signals.
struct WatchRun {
  std::vector<LocalDateTime> signals;
  std::vector<uint64_t> elapsed;
};

WatchRun Watch(
    const SCHEDULEINFO& schedule, const LocalDateTime& start, uint64_t durationMs,
    const std::function<bool()>& signalResult = [] { return true; }) {
  CFakeClock clock(start);
  clock.SetAutoAdvance(true);
  clock.SetAutoAdvanceLimit(durationMs);
  std::recursive_mutex lock;
  SCHEDULEINFO s = schedule;
  bool fired = false;
  WatchRun run;
  CScheduleWatcher watcher(clock, lock, s, fired, [&] {
    const bool ok = signalResult();
    if (ok) {
      run.signals.push_back(clock.Now());
      run.elapsed.push_back(clock.Elapsed());
    }
    return ok;
  });
  CManualResetEvent stop;
  std::thread thread([&] { watcher.Run(stop); });
  // The watcher blocks once its next look would pass the end of the stretch.
  while (clock.Blocked() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop.Set();
  thread.join();
  return run;
}

constexpr uint64_t kDay = 86400000;

TEST(ScheduleWatcher, MondayAndThursdayOverAWeek) {
  // From Sunday 2026-01-04 00:00 for a week.
  const WatchRun run = Watch(Schedule({1, 4}, 2, 30), {2026, 1, 4, 0, 0, 0, 0}, 7 * kDay);
  ASSERT_EQ(run.signals.size(), 2u);
  EXPECT_EQ(run.signals[0].weekday, 1);
  EXPECT_EQ(run.signals[0].hour, 2);
  EXPECT_EQ(run.signals[0].minute, 30);
  EXPECT_EQ(run.signals[0].second, 0);  // within the first second of the minute
  EXPECT_EQ(run.signals[1].weekday, 4);
  EXPECT_EQ(run.signals[1].day, 8);
  EXPECT_EQ(run.signals[1].minute, 30);
  EXPECT_EQ(run.signals[1].second, 0);
  const uint64_t monday0230 = kDay + (2 * 60 + 30) * 60000;
  EXPECT_GE(run.elapsed[0], monday0230);
  EXPECT_LT(run.elapsed[0], monday0230 + 1000);
}

TEST(ScheduleWatcher, SaturdayOnlyAndSwitchOff) {
  WatchRun run = Watch(Schedule({6}, 23, 59), {2026, 1, 4, 0, 0, 0, 0}, 14 * kDay);
  ASSERT_EQ(run.signals.size(), 2u);
  for (const LocalDateTime& t : run.signals) {
    EXPECT_EQ(t.weekday, 6);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
  }
  run = Watch(Schedule({0, 1, 2, 3, 4, 5, 6}, 2, 30, 0), {2026, 1, 4, 0, 0, 0, 0}, 7 * kDay);
  EXPECT_TRUE(run.signals.empty());
}

TEST(ScheduleWatcher, AFailedSignalIsReportedAndRetriedWithinTheMinute) {
  CEventRecorder events;
  CTableMessageSource messages(ServiceMessageTable());
  const Reporting previous = SetReporting({&messages, &events, nullptr});
  int attempts = 0;
  const WatchRun run = Watch(Schedule({1}, 2, 30), {2026, 1, 5, 1, 2, 29, 0}, 5 * 60000, [&] {
    return ++attempts > 1;  // the first SetEvent fails
  });
  SetReporting(previous);
  ASSERT_EQ(run.signals.size(), 1u);
  EXPECT_EQ(run.signals[0].minute, 30);
  EXPECT_EQ(attempts, 2);
  ASSERT_EQ(events.Events().size(), 1u);
  EXPECT_NE(events.Events()[0].strings[0].find("SetEvent(EVENT_SCHED_ACTVRPR)"), std::string::npos);
}

TEST(ScheduleWatcher, MovedTimeFiresAgainTheSameDay) {
  // Driven by jumps of the clock: fired at 02:30, the settings move the time to 02:45
  // at 02:40 (clearing the mark, as the settings request does), and the
  // start is signalled again at 02:45.
  CFakeClock clock({2026, 1, 5, 1, 2, 29, 0});
  std::recursive_mutex lock;
  SCHEDULEINFO s = Schedule({1}, 2, 30);
  bool fired = false;
  std::vector<LocalDateTime> signals;
  CScheduleWatcher watcher(clock, lock, s, fired, [&] {
    signals.push_back(clock.Now());
    return true;
  });
  CManualResetEvent stop;
  std::thread thread([&] { watcher.Run(stop); });
  // Each jump wakes the watcher once at the new time.
  auto jumpTo = [&](uint64_t elapsedMs) {
    ASSERT_TRUE(clock.WaitUntilBlocked(clock.TickCount() + kSchedulePoll));
    clock.Advance(elapsedMs - clock.Elapsed());
  };
  for (uint64_t t : {60000u, 60500u, 61000u, 90000u}) jumpTo(t);  // 02:30:00 .. 02:30:30
  jumpTo(11 * 60000);                                             // 02:40
  ASSERT_TRUE(clock.WaitUntilBlocked(clock.TickCount() + kSchedulePoll));
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    const SCHEDULEINFO moved = Schedule({1}, 2, 45);
    if (ScheduleTimeChanged(s, moved)) fired = false;
    s = moved;
  }
  for (uint64_t t : {11 * 60000u + 500u, 16 * 60000u - 500u, 16 * 60000u, 16 * 60000u + 500u, 17 * 60000u}) jumpTo(t);
  ASSERT_TRUE(clock.WaitUntilBlocked(clock.TickCount() + kSchedulePoll));
  stop.Set();
  thread.join();
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_EQ(signals[0].minute, 30);
  EXPECT_EQ(signals[0].second, 0);
  EXPECT_EQ(signals[1].minute, 45);
  EXPECT_EQ(signals[1].second, 0);
}

}  // namespace
}  // namespace kovan
