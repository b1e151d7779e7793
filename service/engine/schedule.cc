/*
 * Decides when the weekly start is due and signals it from a polling loop. Each look copies the
 * schedule under the lock, compares weekday and minute with the local time, and lets the fired
 * mark hold back repeats on the same date. The loop waits before it looks, so a stop ends it
 * without another look.
 */
#include "service/engine/schedule.h"

#include "common/report.h"
#include "common/service_message_ids.h"
#include "common/win_errors.h"

namespace kovan {

bool ScheduleMatches(const SCHEDULEINFO& s, const LocalDateTime& now) {
  const uint32_t days[7] = {s.dwSun, s.dwMon, s.dwTue, s.dwWed, s.dwThu, s.dwFri, s.dwSat};
  if (now.weekday < 0 || now.weekday > 6 || days[now.weekday] == 0) return false;
  // In 64 bits: the hour and minute come from the pipe unchecked.
  const uint64_t scheduled = uint64_t{s.dwHour} * 60 + s.dwMinute;
  // In 32 bits an hour of 71582789 would wrap to 44 minutes and match 00:44.
  return scheduled == static_cast<uint64_t>(now.hour * 60 + now.minute);
}

bool ScheduleDue(const SCHEDULEINFO& s, const LocalDateTime& now, const ScheduleDate& lastFired, bool* firedMark) {
  if (!ScheduleMatches(s, now)) return false;
  const ScheduleDate today{now.year, now.month, now.day};
  // At 500 ms a look, the matching minute is seen about 120 times; the mark lets one start through
  // until the date changes or the mark is cleared elsewhere.
  if (!(today == lastFired)) *firedMark = false;
  return !*firedMark;
}

bool ScheduleTimeChanged(const SCHEDULEINFO& a, const SCHEDULEINFO& b) {
  return a.dwEnable != b.dwEnable || a.dwHour != b.dwHour || a.dwMinute != b.dwMinute;
}

bool CScheduleWatcher::SwitchOn() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_schedule.dwEnable != 0;
}

void CScheduleWatcher::Look() {
  const LocalDateTime now = m_clock.Now();
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const SCHEDULEINFO schedule = m_schedule;  // the pipe server may replace it between looks
  if (schedule.dwEnable == 0) return;
  if (!ScheduleDue(schedule, now, m_lastFired, &m_bFired)) return;
  if (m_signal && m_signal()) {
    // Set only after the signal succeeded, so a failed one is tried again while the minute lasts.
    m_bFired = true;
    m_lastFired = ScheduleDate{now.year, now.month, now.day};
  } else {
    MyReportError(kErrorInvalidHandle, MSG_RECEIVE_ERROR, "SetEvent(EVENT_SCHED_ACTVRPR)");
  }
}

void CScheduleWatcher::Run(CManualResetEvent& stop) {
  for (;;) {
    // Switch off: look at it again every 500 ms.
    do {
      if (stop.Wait(kSchedulePoll, m_clock)) return;
    } while (!SwitchOn());
    // Switch on: look at the clock every 500 ms.
    do {
      if (stop.Wait(kSchedulePoll, m_clock)) return;
      Look();
    } while (SwitchOn());
  }
}

}  // namespace kovan
