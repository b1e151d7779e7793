// The monitoring pass: every enclosure is polled on its slot's worker,
// without the engine's lock; the results that are in are then applied under
// the lock in slot order (compare, renew the records and the summary), and
// what a change sets off (events, mail, shutdown) runs after the lock is
// released, in the order the pass found it. Given-up enclosures are probed
// again and new ones looked for on the same workers.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "service/engine/status_monitor_impl.h"

namespace kovan {

namespace {

bool Reached(uint32_t tick, uint32_t now) { return static_cast<int32_t>(now - tick) >= 0; }

using After = std::vector<std::function<void()>>;

// Writes one information event of the pass with a drive name and, for a
// new enclosure, its model and revision.
void AnnounceLater(After& after, uint32_t id, unsigned drive, const char* model = nullptr,
                   const char* revision = nullptr) {
  char device[24];
  std::snprintf(device, sizeof device, "PhysicalDrive%u", drive);
  const size_t count = model ? 3 : 1;
  std::string name = device, m = model ? model : "", r = revision ? revision : "";
  // Identification texts are blank padded.
  while (!m.empty() && m.back() == ' ') m.pop_back();
  while (!r.empty() && r.back() == ' ') r.pop_back();
  after.push_back([id, name, m, r, count] {
    const MsgArg args[3] = {MsgArg(name), MsgArg(m), MsgArg(r)};
    MyReportEventV(EVENTLOG_INFORMATION_TYPE_, id, std::span<const MsgArg>(args, count));
  });
}

// A record as the start builds it: zero, with identification.
void FreshRecord(KOVANINFO& record, const CKovanStatus& enclosure, const EnclosureEnv& env) {
  std::memset(&record, 0, sizeof record);
  FillRecordIdentity(enclosure, record, env);
}

}  // namespace

bool CStatusMonitor::MonitorStatus() {
  Impl& m = *m_pImpl;
  m.Trace("BEGIN: MonitorStatus()\n");
  const uint32_t start = m.clock->TickCount();
  // Without the monitor thread the caller expects the pass to be whole, so
  // it waits for every job within the bound.
  const bool waitAll = !m.env.startThreads;

  // Under the lock: which slot gets which job. A worker still busy with
  // an earlier job keeps it; a result it finished since is taken here.
  bool awaited[kMaxEnclosures] = {};
  bool awaitScan = false;
  WorkerResult earlier[kMaxEnclosures];
  bool haveEarlier[kMaxEnclosures] = {};
  WorkerResult scan;
  bool haveScan = false;
  {
    Lock guard(m.lock);
    const unsigned n = m.table.count;
    for (unsigned i = 0; i < n; ++i) {
      CEnclosureWorker& worker = m.Worker(i);
      SlotState& st = m.slots[i];
      if (worker.Running()) continue;
      haveEarlier[i] = worker.Take(&earlier[i]);
      // A probe's answer is applied before the slot gets a poll.
      if (haveEarlier[i] && earlier[i].kind != WorkerResult::kPoll) continue;
      std::shared_ptr<CKovanStatus> k = m.table.slot[i];
      const EnclosureEnv* env = &m.enclosureEnv;
      IClock* clock = m.clock;
      if (k != nullptr && !k->m_bSupported) {
        // Nothing to read: the pass drops it with its entry.
        earlier[i] = WorkerResult();
        earlier[i].enclosure = k;
        haveEarlier[i] = true;
        continue;
      }
      if (k != nullptr) {
        if (worker.Post([k, env, clock](WorkerResult& r) {
              const uint32_t t0 = clock->TickCount();
              r.kind = WorkerResult::kPoll;
              PollEnclosure(*k, *env, &r.reading);
              r.enclosure = k;
              r.elapsedMs = clock->TickCount() - t0;
            })) {
          awaited[i] = waitAll || !st.slow;
        }
        continue;
      }
      if (k != nullptr || !st.givenUp) continue;
      const bool byArrival = m.arrivalProbe && (!st.probed || start - st.lastProbe >= kArrivalProbeMinMs);
      if (!Reached(st.nextProbe, start) && !byArrival) continue;
      const unsigned drive = m.records[i].byDrive;
      char model[sizeof m.records[i].szModel + 1] = {};
      std::memcpy(model, m.records[i].szModel, sizeof m.records[i].szModel);
      std::string wanted(model);
      IDriveAccess* drives = m.env.drives;
      if (worker.Post([drives, drive, wanted, clock](WorkerResult& r) {
            const uint32_t t0 = clock->TickCount();
            r.kind = WorkerResult::kProbe;
            r.enclosure = ProbeEnclosure(*drives, drive, wanted.c_str(), &r.reading);
            r.elapsedMs = clock->TickCount() - t0;
          })) {
        st.lastProbe = start;
        st.probed = true;
        awaited[i] = waitAll;
      }
    }
    m.arrivalProbe = false;

    // The look for new enclosures, on the drives that have no slot.
    CEnclosureWorker& scanner = m.Scanner();
    if (!scanner.Running()) haveScan = scanner.Take(&scan);
    if (!haveScan && !scanner.Running() && n < kMaxEnclosures && (m.scanRequested || Reached(m.nextScan, start))) {
      bool inUse[kMaxDrives] = {};
      for (unsigned i = 0; i < n; ++i) {
        if (m.records[i].byDrive < kMaxDrives) inUse[m.records[i].byDrive] = true;
      }
      std::vector<unsigned> free;
      for (unsigned d = 0; d < kMaxDrives; ++d) {
        if (!inUse[d]) free.push_back(d);
      }
      IDriveAccess* drives = m.env.drives;
      const EnclosureEnv* env = &m.enclosureEnv;
      if (scanner.Post([drives, free, env](WorkerResult& r) {
            r.kind = WorkerResult::kScan;
            for (unsigned d : free) {
              std::unique_ptr<CKovanStatus> k = DetectEnclosure(*drives, d, *env, MSG_RUN_ERROR, nullptr);
              if (!k) continue;
              EnclosureReading reading;
              if (k->m_bSupported) PollEnclosure(*k, *env, &reading);
              r.found.push_back(std::move(k));
              r.foundReadings.push_back(reading);
            }
          })) {
        awaitScan = waitAll;
      }
      m.scanRequested = false;
      m.nextScan = start + kScanPeriodMs;
    }
  }

  // Wait for the jobs this pass waits for, at most an interval, without
  // the lock; a stop ends the wait. A slow enclosure's poll is not waited
  // for: its result is applied by the pass that finds it in.
  {
    uint32_t bound;
    {
      Lock guard(m.lock);
      bound = m.interval;
    }
    CManualResetEvent* stop = m.events[kStop].get();
    std::unique_lock<std::mutex> lock(m.doneMutex);
    for (;;) {
      bool all = true;
      for (unsigned i = 0; i < kMaxEnclosures && all; ++i) all = !awaited[i] || !m.workers[i]->Running();
      if (awaitScan && m.scanner->Running()) all = false;
      if (all || (stop != nullptr && stop->IsSet()) || m.clock->TickCount() - start >= bound) break;
      m.doneCv.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

  After after;
  {
    Lock guard(m.lock);
    const auto lockStart = std::chrono::steady_clock::now();
    PIPERESPONSE& r = m.response;
    const uint32_t now = m.clock->TickCount();

    // The results in, in slot order: the newest of each slot.
    WorkerResult result[kMaxEnclosures];
    bool have[kMaxEnclosures] = {};
    for (unsigned i = 0; i < m.table.count; ++i) {
      if (m.workers[i] && !m.workers[i]->Running() && m.workers[i]->Take(&result[i])) {
        have[i] = true;
      } else if (haveEarlier[i]) {
        result[i] = std::move(earlier[i]);
        have[i] = true;
      }
    }
    if (!haveScan && m.scanner && !m.scanner->Running()) haveScan = m.scanner->Take(&scan);

    for (unsigned i = 0; i < m.table.count; ++i) {
      if (!have[i]) continue;
      SlotState& st = m.slots[i];
      if (result[i].kind == WorkerResult::kPoll) {
        // A poll of an enclosure given up meanwhile, or replaced, is stale.
        if (result[i].enclosure != m.table.slot[i]) {
          have[i] = false;
          continue;
        }
        st.slow = result[i].elapsedMs > kSlowPollMs;
        continue;
      }
      // A probe: the enclosure answers again, from a fresh record, or is
      // probed again after a longer wait.
      if (!result[i].enclosure || m.table.slot[i] != nullptr || !st.givenUp) {
        st.probeStep = st.probeStep + 1 < kProbeSteps ? st.probeStep + 1 : kProbeSteps - 1;
        st.nextProbe = now + kProbeWaitMs[st.probeStep];
        have[i] = false;
        continue;
      }
      m.table.slot[i] = result[i].enclosure;
      FreshRecord(m.records[i], *result[i].enclosure, m.enclosureEnv);
      st.givenUp = false;
      st.degradedAtStart = false;
      st.slow = false;
      st.healthySince = now;
      st.probeStep = st.probeStep + 1 < kProbeSteps ? st.probeStep + 1 : kProbeSteps - 1;
      m.lastActiveRepairState[i] = kActiveRepairFinished;
      AnnounceLater(after, MSG_ENCLOSURE_ANSWERS_AGAIN, result[i].enclosure->m_nDrive);
    }
    // New enclosures take the free slots after the others.
    if (haveScan) {
      for (size_t f = 0; f < scan.found.size() && m.table.count < kMaxEnclosures; ++f) {
        const unsigned i = m.table.count++;
        std::shared_ptr<CKovanStatus> k = std::move(scan.found[f]);
        m.table.slot[i] = k;
        m.slots[i] = SlotState();
        m.lastActiveRepairState[i] = kActiveRepairFinished;
        FreshRecord(m.records[i], *k, m.enclosureEnv);
        result[i] = WorkerResult();
        result[i].enclosure = k;
        result[i].reading = scan.foundReadings[f];
        have[i] = true;
        AnnounceLater(after, MSG_ENCLOSURE_FOUND, k->m_nDrive, k->m_szModel, k->m_szRevision);
      }
      r.Count = static_cast<uint8_t>(m.table.count);
    }
    const unsigned n = m.table.count;

    // The first pass marks who was degraded from the beginning.
    if (r.ID == 0) {
      r.ID = 1;
      for (unsigned i = 0; i < n; ++i) {
        CKovanStatus* k = m.table.slot[i].get();
        if (have[i] && k != nullptr && k->m_bSupported && result[i].reading.error == 0 &&
            StatusView(result[i].reading.area).ArrayStatus() == kStatusDegrading) {
          m.slots[i].degradedAtStart = true;
        }
      }
    }

    if (n != 0) {
      // Change test over the whole status area of the results in.
      bool changed = false;
      for (unsigned i = 0; i < n && !changed; ++i) {
        CKovanStatus* k = m.table.slot[i].get();
        if (!have[i] || k == nullptr) continue;
        changed =
            !k->m_bSupported || result[i].reading.error != 0 ||
            std::memcmp(result[i].reading.area, RecordBytes(m.records[i]) + kStatusAreaOffset, kStatusAreaSize) != 0;
      }

      if (changed) {
        // New records and entries. A slot whose poll is still running
        // keeps its entry and record until its result is in.
        if (++r.ID == 0) r.ID = 1;
        SUMMARYENTRY entries[kSummarySlots];
        std::memset(entries, 0, sizeof entries);
        for (unsigned i = 0; i < n; ++i) {
          CKovanStatus* k = m.table.slot[i].get();
          if (k == nullptr) continue;
          if (!have[i]) {
            entries[i] = r.Summary.Entry[i];
            continue;
          }
          KOVANINFO& record = m.records[i];
          SlotState& st = m.slots[i];
          if (!k->m_bSupported) {
            entries[i] = NotSupportedEntry(k->m_nDrive);
            m.table.slot[i].reset();
            continue;
          }
          if (result[i].reading.error != 0) {
            // The error stays in the record until the enclosure answers again.
            record.dwError = result[i].reading.error;
            entries[i] = GivenUpEntry(k->m_nDrive, result[i].reading.error);
            m.table.slot[i].reset();
            st.givenUp = true;
            st.slow = false;
            if (now - st.healthySince >= kHealthyResetMs) st.probeStep = 0;
            st.nextProbe = now + kProbeWaitMs[st.probeStep];
            continue;
          }
          uint8_t* a = result[i].reading.area;
          if (st.degradedAtStart) {
            uint8_t& status = a[AreaPos(rec::kStatus)];
            if (ArrayStatusOf(status) == kStatusDegrading) {
              status = WithArrayStatus(status, kStatusDegradedAtStart);
            } else {
              st.degradedAtStart = false;
            }
          }
          entries[i] = MonitoredEntry(a, k->m_nDrive);
#if !KOVAN_MONITOR_EDITION
          const uint8_t activeRepair = StatusView(a).ActiveRepairByte();
          m.lastActiveRepairByte = activeRepair;
          r.ActiveRepair = activeRepair;
          // A change of the Active Repair state is a change of the area, so
          // this pass sees every step of it, enclosure by enclosure.
          const uint8_t state = ActiveRepairState(activeRepair);
          if (m.lastActiveRepairState[i] == kActiveRepairRunning && state == kActiveRepairFinished) {
            IEngineMail* mail = m.mail;
            after.push_back([mail] {
              MyReportEvent(EVENTLOG_INFORMATION_TYPE_, MSG_ACTRPR_FINISHED);
              std::string notice;
              LoadMessageText(&notice, MSG_ACTRPR_FINISHED);
              mail->SendNotice(notice);
            });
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
          std::vector<SUMMARYENTRY> copy(entries, entries + kSummarySlots);
          const uint32_t tempShutdown = m.tempShutdown;
          IEngineMail* mail = m.mail;
          IShutdown* shutdown = m.shutdown;
          after.push_back([copy, tempShutdown, mail, shutdown] {
            std::string text;
            if (MakeNotification(copy.data(), tempShutdown, &text)) mail->SendNotification(text);
            if (tempShutdown != 0 && AnyTemperatureError(copy.data())) shutdown->ShutdownMachine();
          });
#endif
        }
      }
    }

    // Timing.
    FinishPassTiming(m.timing, start, m.clock->TickCount());
    ++m.passes;
    m.lastLockNs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - lockStart).count());
  }

  // Events, mail and shutdown, outside the lock, in the pass's order.
  for (const auto& step : after) step();
  m.Trace("END: MonitorStatus()\n");
  return true;
}

uint32_t CStatusMonitor::NextWait(uint32_t base, bool add) {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
  return ComputeNextWait(m.timing, base, add, m.clock->TickCount(), m.interval);
}

}  // namespace kovan
