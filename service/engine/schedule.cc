#include "service/engine/schedule.h"

namespace kovan {

bool ScheduleMatches(const SCHEDULEINFO& s, const LocalTime& now) {
  const uint32_t days[7] = {s.dwSun, s.dwMon, s.dwTue, s.dwWed, s.dwThu, s.dwFri, s.dwSat};
  if (now.weekday < 0 || now.weekday > 6 || days[now.weekday] == 0) return false;
  // In 64 bits: the hour and minute come from the pipe unchecked.
  const uint64_t scheduled = uint64_t{s.dwHour} * 60 + s.dwMinute;
  return scheduled == static_cast<uint64_t>(now.hour * 60 + now.minute);
}

bool ScheduleDue(const SCHEDULEINFO& s, const LocalTime& now, const ScheduleDate& lastFired, bool* firedMark) {
  if (!ScheduleMatches(s, now)) return false;
  const ScheduleDate today{now.year, now.month, now.day};
  if (!(today == lastFired)) *firedMark = false;
  return !*firedMark;
}

bool ScheduleTimeChanged(const SCHEDULEINFO& a, const SCHEDULEINFO& b) {
  return a.dwEnable != b.dwEnable || a.dwHour != b.dwHour || a.dwMinute != b.dwMinute;
}

}  // namespace kovan
