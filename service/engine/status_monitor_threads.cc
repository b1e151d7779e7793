// The engine's threads: the monitor thread (passes at every interval and the
// requests signalled by event) and, in the manager edition, the schedule
// thread.
#include "service/engine/status_monitor_impl.h"

namespace kovan {

namespace {

// Tick counts compared across the wrap (intervals are far below 24 days).
bool Reached(uint32_t tick, uint32_t now) { return static_cast<int32_t>(now - tick) >= 0; }
uint32_t Left(uint32_t tick, uint32_t now) { return Reached(tick, now) ? 0 : tick - now; }

}  // namespace

void CStatusMonitor::MonitorThread() {
  Impl& m = *m_pImpl;
  try {
    CManualResetEvent* events[kEventCount];
    for (size_t i = 0; i < kEventCount; ++i) events[i] = m.events[i].get();
    // The thread keeps the tick count at which the next pass is due. A pass
    // that is due runs before any further request is served, so a stream of
    // requests cannot hold the monitoring off; requests of one kind that
    // arrive while one is waiting are served once (the events are manual
    // reset). Buzzer off and the scheduled start leave the schedule of the
    // passes as it is; a refresh can only bring the next pass nearer.
    uint32_t due = 0;
    bool haveDue = false;
    uint32_t r = kRefresh;  // as if REFRESH had been signalled
    for (bool running = true; running;) {
      switch (r) {
        case kStop:
          running = false;
          continue;
        case kRefresh: {
          Lock guard(m.lock);
          if (!events[kRefresh]->Reset()) MyReportError(kErrorInvalidHandle, MSG_RUN_ERROR, "ResetEvent(REFRESH)");
          const uint32_t now = m.clock->TickCount();
          const uint32_t soon = now + ComputeNextWait(m.timing, kRefreshDelay, false, now, m.interval);
          if (!haveDue || !Reached(due, soon)) due = soon;
          haveDue = true;
          break;
        }
        case kBuzzerOff: {
          {
            Lock guard(m.lock);
            if (!events[kBuzzerOff]->Reset()) {
              MyReportError(kErrorInvalidHandle, MSG_RUN_ERROR, "ResetEvent(BUZZER_OFF)");
            }
          }
          // The enclosures are chosen under the lock, the controls sent
          // without it.
          EnclosureTable table;
          {
            Lock guard(m.lock);
            table = m.table;
          }
          BuzzerOff(table, m.enclosureEnv);
          break;
        }
#if !KOVAN_MONITOR_EDITION
        case kSchedActvRpr: {
          EnclosureTable table;
          {
            Lock guard(m.lock);
            if (!events[kSchedActvRpr]->Reset()) {
              MyReportError(kErrorInvalidHandle, MSG_RUN_ERROR, "ResetEvent(SCHED_ACTVRPR)");
            }
            table = m.table;
          }
          ScheduledActiveRepairStart(table);
          break;
        }
#endif
        case kWaitTimeout: {
          MonitorStatus();
          Lock guard(m.lock);
          due = m.clock->TickCount() + m.interval;
          break;
        }
        default:
          MyReportError(kErrorInvalidHandle, MSG_RUN_ERROR, "WaitForMultipleObjects()");
          running = false;
          continue;
      }
      if (events[kStop]->IsSet()) break;
      if (Reached(due, m.clock->TickCount())) {
        r = kWaitTimeout;  // the pass first; a request's event stays set for later
        continue;
      }
      r = WaitForAny(events, Left(due, m.clock->TickCount()), *m.clock);
      if (r != kStop && r < kEventCount && Reached(due, m.clock->TickCount())) r = kWaitTimeout;
    }
  } catch (...) {
    // Nothing may escape a thread; the service goes on answering with the
    // last data, as after a failed wait.
    MyReportError(kErrorInvalidHandle, MSG_RUN_ERROR, "MonitorThread()");
  }
  m.monitorDone.Set();
}

void CStatusMonitor::ScheduleThread() {
#if !KOVAN_MONITOR_EDITION
  Impl& m = *m_pImpl;
  try {
    CScheduleWatcher watcher(*m.clock, m.lock, m.schedule, m.scheduleFired, [&m] {
      CManualResetEvent* e = m.events[kSchedActvRpr].get();
      return e != nullptr && e->Set();
    });
    watcher.Run(m.scheduleStop);
  } catch (...) {
    MyReportError(kErrorInvalidHandle, MSG_RUN_ERROR, "ScheduleThread()");
  }
#endif
}

}  // namespace kovan
