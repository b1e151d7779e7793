// The request operations behind the pipe's commands, each under the
// engine's lock (the Active Repair controls are sent without it), each
// ending with a copy of the response block.
#include "common/password_placeholder.h"
#include "service/engine/status_monitor_impl.h"

namespace kovan {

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

void CStatusMonitor::PostDeviceArrival() {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
  m.scanRequested = true;
  m.arrivalProbe = true;
  if (m.events[kRefresh] && !m.events[kRefresh]->Set()) {
    MyReportError(kErrorInvalidHandle, MSG_RUN_ERROR, "SetEvent(REFRESH)");
  }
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
  // The enclosures are chosen under the lock and addressed without it: a
  // slow enclosure holds up this command, not the status polls.
  EnclosureTable table;
  {
    Lock guard(m.lock);
    table = m.table;
  }
  ::kovan::StartActiveRepair(table);
  Lock guard(m.lock);
  m.response.Interval = m.interval;
  m.FillNext(m.interval);
  *response = m.response;
  return true;
}

bool CStatusMonitor::StopActiveRepair(PIPERESPONSE* response) {
  Impl& m = *m_pImpl;
  // The enclosures are chosen under the lock and addressed without it: a
  // slow enclosure holds up this command, not the status polls.
  EnclosureTable table;
  {
    Lock guard(m.lock);
    table = m.table;
  }
  ::kovan::StopActiveRepair(table);
  Lock guard(m.lock);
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
  if (m.events[kRefresh]) m.env.settings->StoreInterval(m.interval);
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
  if (m.events[kRefresh]) m.env.settings->StoreSchedule(schedule);
  m.response.Schedule = schedule;
  *response = m.response;
}

void CStatusMonitor::ApplySetting(const SETTINGINFO& setting) {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
  // The values of encryption and authentication are not in the record: they
  // are read again from the registry whenever settings arrive.
  const SMTPSECURITY before = m.security;
  if (m.env.settings != nullptr) m.env.settings->LoadSmtpSecurity(MSG_RUN_ERROR, &m.security);
  // The AUTH password is sent only to the server and port it was stored
  // for: a request that names another one, while the password is still the
  // one stored before, leaves it to be entered again.
  const bool serverChanged =
      std::strncmp(setting.m_szSMTPServerAddr, m.setting.m_szSMTPServerAddr, sizeof setting.m_szSMTPServerAddr) != 0 ||
      setting.m_nSMTPPortNo != m.setting.m_nSMTPPortNo;
  const bool samePassword = std::strncmp(before.szPassword, m.security.szPassword, sizeof before.szPassword) == 0;
  if (serverChanged && samePassword && m.security.dwAuth != 0 && m.security.szPassword[0] != '\0') {
    std::memset(m.security.szPassword, 0, sizeof m.security.szPassword);
    if (m.env.settings != nullptr) m.env.settings->ForgetSmtpPassword();
  }
  m.mail->ApplySecurity(m.security);
  SETTINGINFO kept = setting;
  KeepStoredPassword(kept, m.setting);
  m.mail->ApplySetting(kept);
  m.setting = kept;
}

void CStatusMonitor::StoreMailSetting(const SETTINGINFO& setting, PIPERESPONSE* response) {
  Impl& m = *m_pImpl;
  Lock guard(m.lock);
  SETTINGINFO kept = setting;
  KeepStoredPassword(kept, m.setting);
  if (m.events[kRefresh]) m.env.settings->StoreMailSetting(kept);
  m.response.Setting = kept;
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
  if (m.events[kRefresh]) m.env.settings->StoreTempShutdown(on);
  m.response.TempShutdown = on;
  *response = m.response;
}
#endif

}  // namespace kovan
