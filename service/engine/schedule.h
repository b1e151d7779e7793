// The weekly Active Repair schedule: when the schedule thread signals the
// scheduled start. Manager edition only.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "common/platform/clock.h"
#include "common/platform/sync.h"
#include "common/records.h"

namespace kovan {

inline constexpr uint32_t kSchedulePoll = 500;  // ms between two looks at the clock

// A calendar date; all 0 before the first scheduled start.
struct ScheduleDate {
  int year = 0;
  int month = 0;
  int day = 0;
  bool operator==(const ScheduleDate&) const = default;
};

// Today's weekday flag is set and the schedule's hour and minute are now.
bool ScheduleMatches(const SCHEDULEINFO& schedule, const LocalDateTime& now);

// The decision of one look at the clock, with the schedule switch on: when
// the schedule matches and the last start was on another date, the fired
// mark is cleared; returns true when the start is due (schedule matches, mark
// clear). The caller signals the start and, on success, sets the mark and
// lastFired to today.
bool ScheduleDue(const SCHEDULEINFO& schedule, const LocalDateTime& now, const ScheduleDate& lastFired,
                 bool* firedMark);

// The schedule's switch, hour or minute differ: a settings change that
// clears the fired mark. A change of weekday flags alone does not.
bool ScheduleTimeChanged(const SCHEDULEINFO& before, const SCHEDULEINFO& after);

// The schedule thread's loop. Every 500 ms (while the switch is on) it takes
// a copy of the schedule under the engine's lock, looks at the local time and,
// when the start is due, signals it under the lock. The fired mark and the
// schedule belong to the engine and are touched only under its lock; the
// last fired date belongs to this loop.
class CScheduleWatcher {
 public:
  // signal: SetEvent(EVENT_SCHED_ACTVRPR), called under lock; false when it
  // failed (then reported under MSG_RECEIVE_ERROR and retried at the next look).
  CScheduleWatcher(IClock& clock, std::recursive_mutex& lock, const SCHEDULEINFO& schedule, bool& firedMark,
                   std::function<bool()> signal)
      : m_clock(clock), m_lock(lock), m_schedule(schedule), m_bFired(firedMark), m_signal(std::move(signal)) {}

  // Runs until stop is set (the engine's own stop signal for this thread).
  void Run(CManualResetEvent& stop);

 private:
  bool SwitchOn();
  void Look();

  IClock& m_clock;
  std::recursive_mutex& m_lock;
  const SCHEDULEINFO& m_schedule;
  bool& m_bFired;
  std::function<bool()> m_signal;
  ScheduleDate m_lastFired;
};

}  // namespace kovan
