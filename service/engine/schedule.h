// The weekly Active Repair schedule: when the schedule thread signals the
// scheduled start. Manager edition only.
#pragma once

#include <cstdint>

#include "common/platform/clock.h"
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
bool ScheduleMatches(const SCHEDULEINFO& schedule, const LocalTime& now);

// The decision of one look at the clock, with the schedule switch on: when
// the schedule matches and the last start was on another date, the fired
// mark is cleared; returns true when the start is due (schedule matches, mark
// clear). The caller signals the start and, on success, sets the mark and
// lastFired to today.
bool ScheduleDue(const SCHEDULEINFO& schedule, const LocalTime& now, const ScheduleDate& lastFired, bool* firedMark);

// The schedule's switch, hour or minute differ: a settings change that
// clears the fired mark. A change of weekday flags alone does not.
bool ScheduleTimeChanged(const SCHEDULEINFO& before, const SCHEDULEINFO& after);

}  // namespace kovan
