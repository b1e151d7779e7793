#include "service/engine/status_monitor.h"

#include <chrono>
#include <cstring>

#include "common/platform/registry.h"
#include "common/report.h"
#include "common/service_message_ids.h"
#include "common/win_errors.h"
#include "service/enclosure/enclosure_ops.h"
#include "service/enclosure/kovan_status.h"
#include "service/engine/engine_mail_sender.h"
#include "service/engine/notification.h"
#include "service/engine/summary.h"
#include "service/host/settings/settings_store.h"
#include "service/host/settings/smtp_security.h"

namespace kovan {
namespace {

constexpr uint32_t kTerminateWaitMs = 3000;

// The request events in wait order.
enum : uint32_t {
  kStop = 0,
  kRefresh = 1,
  kBuzzerOff = 2,
#if !KOVAN_MONITOR_EDITION
  kSchedActvRpr = 3,
#endif
};
constexpr size_t kEventCount = kMonitorEdition ? 3 : 4;
constexpr const char* kCreateEventText[4] = {"CreateEvent[STOP]", "CreateEvent[REFRESH]", "CreateEvent[BUZZER_OFF]",
                                             "CreateEvent[EVENT_SCHED_ACTVRPR]"};

// Mail for engines that were given none (and the monitor edition).
class CNoMail : public IEngineMail {
 public:
  void ApplySetting(const SETTINGINFO&) override {}
  void SendNotification(const std::string&) override {}
  void SendNotice(const std::string&) override {}
};

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

struct CStatusMonitor::Impl {
  explicit Impl(const MonitorEnvironment& e)
      : env(e),
        clock(e.clock ? e.clock : &SystemClock()),
        shutdown(e.shutdown ? e.shutdown : &noShutdown),
        mail(e.mail ? e.mail : &noMail) {
#if !KOVAN_MONITOR_EDITION
    if (e.mail == nullptr && e.mailPlatform.network != nullptr) {
      ownMail = std::make_unique<CEngineMailSender>(e.mailPlatform);
      mail = ownMail.get();
    }
#endif
    std::memset(&response, 0, sizeof response);
    std::memset(&setting, 0, sizeof setting);
    std::memset(&schedule, 0, sizeof schedule);
    std::memset(lastActiveRepairState, kActiveRepairFinished, sizeof lastActiveRepairState);
    enclosureEnv.reportStartPending = env.reportStartPending;
    enclosureEnv.sleep = [c = clock](uint32_t ms) { c->Sleep(ms); };
    enclosureEnv.debugOutput = env.debugOutput;
    enclosureEnv.trace = env.trace;
  }

  void Trace(const char* line) const {
    if (!kMonitorEdition && env.trace) env.trace(line);
  }
  void FillNext(uint32_t base) {
    response.Next = ComputeNextWait(timing, base, true, clock->TickCount(), interval) + kNextMargin;
  }

  MonitorEnvironment env;
  IClock* clock;
  CNoShutdown noShutdown;
  CNoMail noMail;
  IShutdown* shutdown;
  IEngineMail* mail;
  std::unique_ptr<IEngineMail> ownMail;  // destroyed with the engine
  EnclosureEnv enclosureEnv;

  // Guards everything below (a critical section: the owner may re-enter).
  std::recursive_mutex lock;
  std::unique_ptr<CManualResetEvent> events[kEventCount];
  EnclosureTable table;
  std::unique_ptr<KOVANINFO[]> records;
  PIPERESPONSE response;
  SETTINGINFO setting;
  SMTPSECURITY security;  // the registry's, outside SETTINGINFO
  SCHEDULEINFO schedule;
  uint32_t tempShutdown = 0;
  uint32_t interval = kDefaultInterval;
  PassTiming timing;
  // Active Repair state of each slot's enclosure as the last pass saw it.
  uint8_t lastActiveRepairState[kMaxEnclosures];
  uint8_t lastActiveRepairByte = 0;
  bool scheduleFired = false;
  uint64_t passes = 0;
  uint64_t lastLockNs = 0;

  // Threads. The monitor thread signals monitorDone as its very last step,
  // so teardown can wait for it with a time limit and then join.
  std::thread monitorThread;
  CManualResetEvent monitorDone;
  std::thread scheduleThread;
  CManualResetEvent scheduleStop;  // the schedule thread's own stop signal
  bool monitorStarted = false;
  bool terminated = false;
};

CStatusMonitor::CStatusMonitor(const MonitorEnvironment& environment) : m_pImpl(std::make_unique<Impl>(environment)) {}

CStatusMonitor::~CStatusMonitor() { Terminate(); }

// ---------------------------------------------------------------------------
// Start and stop

bool CStatusMonitor::Initialize() {
  Impl& m = *m_pImpl;
  // 1. The request events, manual reset, not signalled.
  for (size_t i = 0; i < kEventCount; ++i) {
    if (m.events[i]) continue;
    m.events[i].reset(new (std::nothrow) CManualResetEvent(false));
    if (!m.events[i]) {
      MyReportError(kErrorNotEnoughMemory, MSG_START_ERROR, kCreateEventText[i]);
      return false;
    }
  }
  if (m.env.drives == nullptr || m.env.registry == nullptr) {
    MyReportError(kErrorInvalidParameter, MSG_START_ERROR, "CStatusMonitor::Initialize()");
    return false;
  }

  // 2. Settings: only the interval is required.
  CSettingsStore store(*m.env.registry);
  {
    uint32_t interval = m.interval;
    if (!store.LoadInterval(&interval)) return false;
    Lock guard(m.lock);
    m.interval = interval;
  }
#if !KOVAN_MONITOR_EDITION
  {
    SETTINGINFO setting = m.setting;
    const bool complete = store.LoadMailSetting(&setting) == 1;
    SMTPSECURITY security = m.security;
    LoadSmtpSecurity(*m.env.registry, MSG_START_ERROR, &security);
    SCHEDULEINFO schedule = m.schedule;
    store.LoadSchedule(&schedule);
    uint32_t tempShutdown = m.tempShutdown;
    store.LoadTempShutdown(&tempShutdown);
    Lock guard(m.lock);
    m.setting = setting;
    m.security = security;
    m.mail->ApplySecurity(security);
    if (complete) m.mail->ApplySetting(setting);
    m.schedule = schedule;
    m.tempShutdown = tempShutdown;
  }
#endif

  // 3. Discovery and the records.
  {
    Lock guard(m.lock);
    if (!DetectEnclosures(*m.env.drives, m.table, m.response, m.enclosureEnv)) return false;
    if (!CreateRecords(m.table, m.records, m.response, m.enclosureEnv)) return false;
  }

  // 4. The first pass may take a while per enclosure.
  if (m.env.reportStartPending) m.env.reportStartPending(m.table.count * kStartPendingHintMs);

  // 5. The first pass, on this thread.
  MonitorStatus();

  if (!m.env.startThreads) return true;

  // 6. The monitor thread.
  try {
    m.monitorThread = std::thread([this] { MonitorThread(); });
  } catch (const std::system_error& e) {
    MyReportError(Win32ErrorOf(e.code()), MSG_START_ERROR, kMonitorEdition ? "CreateThread()" : "1 CreateThread()");
    return false;
  } catch (...) {
    MyReportError(kErrorNotEnoughMemory, MSG_START_ERROR, kMonitorEdition ? "CreateThread()" : "1 CreateThread()");
    return false;
  }
  m.monitorStarted = true;

#if !KOVAN_MONITOR_EDITION
  // 7. The schedule thread.
  try {
    m.scheduleThread = std::thread([this] { ScheduleThread(); });
  } catch (const std::system_error& e) {
    MyReportError(Win32ErrorOf(e.code()), MSG_START_ERROR, "2 CreateThread()");
    return false;
  } catch (...) {
    MyReportError(kErrorNotEnoughMemory, MSG_START_ERROR, "2 CreateThread()");
    return false;
  }
#endif
  return true;
}

void CStatusMonitor::PostStop() {
  Impl& m = *m_pImpl;
  if (!m.events[kStop] || !m.events[kStop]->Set()) MyReportError(kErrorInvalidHandle, MSG_STOP_ERROR, "SetEvent(STOP)");
}

void CStatusMonitor::Terminate() {
  Impl& m = *m_pImpl;
  if (m.terminated) return;
  m.terminated = true;

  // The schedule thread has a stop signal of its own; it ends within 500 ms.
  m.scheduleStop.Set();
  if (m.scheduleThread.joinable()) m.scheduleThread.join();

  if (m.monitorThread.joinable()) {
    // Whoever forgot PostStop: the thread must end before its data goes.
    if (m.events[kStop]) m.events[kStop]->Set();
    if (!m.monitorDone.Wait(kTerminateWaitMs, SystemClock())) {
      MyReportError(kErrorTimeout, MSG_STOP_ERROR, "WaitForSingleObject(m_hThread)");
    }
    // A pass may still be talking to a slow enclosure: wait for it to end
    // rather than free the enclosures and records under it.
    m.monitorThread.join();
  }
  if (m.monitorStarted) {
    Lock guard(m.lock);
    CSettingsStore store(*m.env.registry);
    store.StoreDevice(DeviceMask(m.records.get(), m.response.Count));
  }

  Lock guard(m.lock);
  for (auto& e : m.events) e.reset();
  m.records.reset();
  for (auto& slot : m.table.slot) slot.reset();
}

uint32_t CStatusMonitor::RecordCount() {
  Lock guard(m_pImpl->lock);
  return m_pImpl->response.Count;
}

// ---------------------------------------------------------------------------
// The monitoring pass

bool CStatusMonitor::MonitorStatus() {
  Impl& m = *m_pImpl;
  m.Trace("BEGIN: MonitorStatus()\n");
  const uint32_t start = m.clock->TickCount();

  // 2. Poll without the engine's lock: a slow enclosure must not hold up the
  // pipe. Only this thread (or Initialize before it exists) changes slots.
  for (unsigned i = 0; i < m.table.count; ++i) {
    CKovanStatus* k = m.table.slot[i].get();
    if (k != nullptr && k->m_bSupported) PollEnclosure(*k, m.enclosureEnv);
  }

  Lock guard(m.lock);
  const auto lockStart = std::chrono::steady_clock::now();
  PIPERESPONSE& r = m.response;
  const unsigned n = m.table.count;

  // 4. The first pass marks who was degraded from the beginning.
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
    // 6. Change test over the whole status area.
    bool changed = false;
    for (unsigned i = 0; i < n && !changed; ++i) {
      CKovanStatus* k = m.table.slot[i].get();
      if (k == nullptr) continue;
      changed = !k->m_bSupported || k->m_dwError != 0 ||
                std::memcmp(k->m_StatusArea, RecordBytes(m.records[i]) + kStatusAreaOffset, kStatusAreaSize) != 0;
    }

    if (changed) {
      // 7. New records and entries.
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

      // 8. The summary, and what a change of it sets off.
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

  // 9. Timing.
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

// ---------------------------------------------------------------------------
// The threads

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
          BuzzerOff(m.table, m.enclosureEnv);
          break;
        }
#if !KOVAN_MONITOR_EDITION
        case kSchedActvRpr: {
          Lock guard(m.lock);
          if (!events[kSchedActvRpr]->Reset()) {
            MyReportError(kErrorInvalidHandle, MSG_RUN_ERROR, "ResetEvent(SCHED_ACTVRPR)");
          }
          ScheduledActiveRepairStart(m.table);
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

// ---------------------------------------------------------------------------
// Request operations

void CStatusMonitor::GetStatus(PIPERESPONSE* response, KOVANINFO* records) {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
#if !KOVAN_MONITOR_EDITION
  m.response.Setting = m.setting;
  m.response.Schedule = m.schedule;
  m.response.TempShutdown = m.tempShutdown;
#endif
  m.response.Interval = m.interval;
  m.FillNext(m.interval);
  *response = m.response;
  if (records != nullptr && m.records && m.response.Count != 0) {
    std::memcpy(records, m.records.get(), sizeof(KOVANINFO) * m.response.Count);
  }
}

void CStatusMonitor::PostRefresh(PIPERESPONSE* response) {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
  if (m.events[kRefresh] && !m.events[kRefresh]->Set()) {
    MyReportError(kErrorInvalidHandle, MSG_RECEIVE_ERROR, "SetEvent(REFRESH)");
  }
  m.FillNext(kRefreshDelay);
  *response = m.response;
}

void CStatusMonitor::PostBuzzerOff(PIPERESPONSE* response) {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
  if (!m.events[kBuzzerOff] || !m.events[kBuzzerOff]->Set()) {
    MyReportError(kErrorInvalidHandle, MSG_RECEIVE_ERROR, "SetEvent(BUZZER_OFF)");
  }
  m.response.Interval = m.interval;
  m.FillNext(m.interval);
  *response = m.response;
}

#if !KOVAN_MONITOR_EDITION
bool CStatusMonitor::StartActiveRepair(PIPERESPONSE* response) {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
  ::kovan::StartActiveRepair(m.table);
  m.response.Interval = m.interval;
  m.FillNext(m.interval);
  *response = m.response;
  return true;
}

bool CStatusMonitor::StopActiveRepair(PIPERESPONSE* response) {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
  ::kovan::StopActiveRepair(m.table);
  m.response.Interval = m.interval;
  m.FillNext(m.interval);
  *response = m.response;
  return true;
}
#endif

void CStatusMonitor::StoreInterval(uint32_t milliseconds, PIPERESPONSE* response) {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
  m.interval = milliseconds;
  m.response.Interval = m.interval;
  if (m.events[kRefresh]) CSettingsStore(*m.env.registry).StoreInterval(m.interval);
#if KOVAN_MONITOR_EDITION
  // Command 1 of this edition in one operation: store, refresh, answer.
  if (m.events[kRefresh] && !m.events[kRefresh]->Set()) {
    MyReportError(kErrorInvalidHandle, MSG_RECEIVE_ERROR, "SetEvent(REFRESH)");
  }
#endif
  m.FillNext(kRefreshDelay);
  *response = m.response;
}

#if !KOVAN_MONITOR_EDITION
void CStatusMonitor::SetSchedule(const SCHEDULEINFO& schedule) {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
  if (ScheduleTimeChanged(m.schedule, schedule)) m.scheduleFired = false;
  m.schedule = schedule;
}

void CStatusMonitor::StoreSchedule(const SCHEDULEINFO& schedule, PIPERESPONSE* response) {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
  if (m.events[kRefresh]) CSettingsStore(*m.env.registry).StoreSchedule(schedule);
  m.response.Schedule = schedule;
  *response = m.response;
}

void CStatusMonitor::ApplySetting(const SETTINGINFO& setting) {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
  // The values of encryption and authentication are not in the record: they
  // are read again from the registry whenever settings arrive.
  if (m.env.registry != nullptr) LoadSmtpSecurity(*m.env.registry, MSG_RUN_ERROR, &m.security);
  m.mail->ApplySecurity(m.security);
  m.mail->ApplySetting(setting);
  m.setting = setting;
}

void CStatusMonitor::StoreMailSetting(const SETTINGINFO& setting, PIPERESPONSE* response) {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
  if (m.events[kRefresh]) CSettingsStore(*m.env.registry).StoreMailSetting(setting);
  m.response.Setting = setting;
  *response = m.response;
}

void CStatusMonitor::SetTempShutdown(uint32_t on) {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
  m.tempShutdown = on;
}

void CStatusMonitor::StoreTempShutdown(uint32_t on, PIPERESPONSE* response) {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
  if (m.events[kRefresh]) CSettingsStore(*m.env.registry).StoreTempShutdown(on);
  m.response.TempShutdown = on;
  *response = m.response;
}
#endif

// ---------------------------------------------------------------------------
// Observation

uint64_t CStatusMonitor::PassCount() {
  Lock guard(m_pImpl->lock);
  return m_pImpl->passes;
}

uint64_t CStatusMonitor::LastLockNanoseconds() {
  Lock guard(m_pImpl->lock);
  return m_pImpl->lastLockNs;
}

PIPERESPONSE CStatusMonitor::Snapshot() {
  Lock guard(m_pImpl->lock);
  return m_pImpl->response;
}

std::vector<KOVANINFO> CStatusMonitor::Records() {
  Lock guard(m_pImpl->lock);
  const Impl& m = *m_pImpl;
  if (!m.records) return {};
  return std::vector<KOVANINFO>(m.records.get(), m.records.get() + m.response.Count);
}

bool CStatusMonitor::ScheduleFired() {
  Lock guard(m_pImpl->lock);
  return m_pImpl->scheduleFired;
}

void CStatusMonitor::SetCountersForTest(uint32_t recordId, uint32_t errorId) {
  Lock guard(m_pImpl->lock);
  m_pImpl->response.ID = recordId;
  m_pImpl->response.Summary.ErrorID = errorId;
}

}  // namespace kovan
