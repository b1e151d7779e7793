#include "service/engine/status_monitor_impl.h"

namespace kovan {

CStatusMonitor::CStatusMonitor(const MonitorEnvironment& environment) : m_pImpl(std::make_unique<Impl>(environment)) {}

CStatusMonitor::~CStatusMonitor() { Terminate(); }

// ---------------------------------------------------------------------------
// Start and stop

bool CStatusMonitor::Initialize() {
  Impl& m = *m_pImpl;
  // The request events: manual reset, not signalled.
  for (size_t i = 0; i < kEventCount; ++i) {
    if (m.events[i]) continue;
    m.events[i].reset(new (std::nothrow) CManualResetEvent(false));
    if (!m.events[i]) {
      MyReportError(kErrorNotEnoughMemory, MSG_START_ERROR, kCreateEventText[i]);
      return false;
    }
  }
  if (m.env.drives == nullptr || m.env.settings == nullptr) {
    MyReportError(kErrorInvalidParameter, MSG_START_ERROR, "CStatusMonitor::Initialize()");
    return false;
  }

  // The settings; of them only the interval is required.
  IEngineSettings& store = *m.env.settings;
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
    store.LoadSmtpSecurity(MSG_START_ERROR, &security);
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

  // Discovery, and a record for each enclosure found.
  {
    Lock guard(m.lock);
    if (!DetectEnclosures(*m.env.drives, m.table, m.response, m.enclosureEnv)) return false;
    if (!CreateRecords(m.table, m.records, m.response, m.enclosureEnv)) return false;
  }

  // The first pass may take a while per enclosure: the service control
  // manager is told how long.
  if (m.env.reportStartPending) m.env.reportStartPending(m.table.count * kStartPendingHintMs);

  // The first pass runs on this thread.
  MonitorStatus();

  if (!m.env.startThreads) return true;

  // Then the monitor thread starts,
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
  // and the schedule thread.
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
    m.env.settings->StoreDevice(DeviceMask(m.records.get(), m.response.Count));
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
