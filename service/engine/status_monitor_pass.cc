// The monitoring pass: poll every enclosure without the engine's lock, then
// under it compare, renew the records and the summary, and set off what a
// change of the summary sets off.
#include <chrono>
#include <cstring>

#include "service/engine/status_monitor_impl.h"

namespace kovan {

bool CStatusMonitor::MonitorStatus() {
  Impl& m = *m_pImpl;
  m.Trace("BEGIN: MonitorStatus()\n");
  const uint32_t start = m.clock->TickCount();

  // Poll without the engine's lock: a slow enclosure must not hold up the
  // pipe. Only this thread (or Initialize before it exists) changes slots.
  for (unsigned i = 0; i < m.table.count; ++i) {
    CKovanStatus* k = m.table.slot[i].get();
    if (k != nullptr && k->m_bSupported) PollEnclosure(*k, m.enclosureEnv);
  }

  Lock guard(m.lock);
  const auto lockStart = std::chrono::steady_clock::now();
  PIPERESPONSE& r = m.response;
  const unsigned n = m.table.count;

  // The first pass marks the enclosures that were degraded from the beginning.
  if (r.ID == 0) {
    r.ID = 1;
    for (unsigned i = 0; i < n; ++i) {
      CKovanStatus* k = m.table.slot[i].get();
      if (k != nullptr && k->m_bSupported && k->m_dwError == 0 && k->Status().ArrayStatus() == kStatusDegrading) {
        k->m_bDegradedAtStart = true;
      }
    }
  }

  if (n != 0) {
    // Has any enclosure's status area changed since the records were renewed?
    bool changed = false;
    for (unsigned i = 0; i < n && !changed; ++i) {
      CKovanStatus* k = m.table.slot[i].get();
      if (k == nullptr) continue;
      changed = !k->m_bSupported || k->m_dwError != 0 ||
                std::memcmp(k->m_StatusArea, RecordBytes(m.records[i]) + kStatusAreaOffset, kStatusAreaSize) != 0;
    }

    if (changed) {
      // A change renews the records and builds the summary's entries anew.
      if (++r.ID == 0) r.ID = 1;
      SUMMARYENTRY entries[kSummarySlots];
      std::memset(entries, 0, sizeof entries);
      for (unsigned i = 0; i < n; ++i) {
        CKovanStatus* k = m.table.slot[i].get();
        if (k == nullptr) continue;
        KOVANINFO& record = m.records[i];
        if (!k->m_bSupported) {
          entries[i] = NotSupportedEntry(k->m_nDrive);
          m.table.slot[i].reset();
          continue;
        }
        if (k->m_dwError != 0) {
          record.dwError = k->m_dwError;  // kept for good: the record is never written again
          entries[i] = GivenUpEntry(k->m_nDrive, k->m_dwError);
          m.table.slot[i].reset();
          continue;
        }
        uint8_t* a = k->m_StatusArea;
        if (k->m_bDegradedAtStart) {
          uint8_t& status = a[AreaPos(rec::kStatus)];
          if (ArrayStatusOf(status) == kStatusDegrading) {
            status = WithArrayStatus(status, kStatusDegradedAtStart);
          } else {
            k->m_bDegradedAtStart = false;
          }
        }
        entries[i] = MonitoredEntry(a, k->m_nDrive);
#if !KOVAN_MONITOR_EDITION
        const uint8_t activeRepair = k->Status().ActiveRepairByte();
        m.lastActiveRepairByte = activeRepair;
        r.ActiveRepair = activeRepair;
        // A change of the Active Repair state is a change of the area, so
        // this pass sees every step of it, enclosure by enclosure.
        const uint8_t state = ActiveRepairState(activeRepair);
        if (m.lastActiveRepairState[i] == kActiveRepairRunning && state == kActiveRepairFinished) {
          MyReportEvent(EVENTLOG_INFORMATION_TYPE_, MSG_ACTRPR_FINISHED);
          std::string notice;
          LoadMessageText(&notice, MSG_ACTRPR_FINISHED);
          m.mail->SendNotice(notice);
        }
        m.lastActiveRepairState[i] = state;
#endif
        std::memcpy(RecordBytes(record) + kStatusAreaOffset, a, kStatusAreaSize);
      }

      // The summary, and what a change of it sets off.
      if (std::memcmp(entries, r.Summary.Entry, sizeof entries) != 0) {
        ++r.Summary.ErrorID;
        std::memcpy(r.Summary.Entry, entries, sizeof entries);
#if !KOVAN_MONITOR_EDITION
        std::string text;
        if (MakeNotification(entries, m.tempShutdown, &text)) m.mail->SendNotification(text);
        if (m.tempShutdown != 0 && AnyTemperatureError(entries)) m.shutdown->ShutdownMachine();
#endif
      }
    }
  }

  // The pass's timing, from which the next wait is measured.
  FinishPassTiming(m.timing, start, m.clock->TickCount());
  ++m.passes;
  m.lastLockNs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - lockStart).count());
  m.Trace("END: MonitorStatus()\n");
  return true;
}

uint32_t CStatusMonitor::NextWait(uint32_t base, bool add) {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
  return ComputeNextWait(m.timing, base, add, m.clock->TickCount(), m.interval);
}

}  // namespace kovan
