#include "service/engine/status_monitor.h"

#include <cstring>

namespace kovan {

// First compiling form: the response block and counters only; the
// enclosures, the passes and the threads follow.
struct CStatusMonitor::Impl {
  explicit Impl(const MonitorEnvironment& env) : env(env), clock(env.clock ? env.clock : &SystemClock()) {
    std::memset(&response, 0, sizeof response);
  }
  MonitorEnvironment env;
  IClock* clock;
  std::recursive_mutex lock;
  PIPERESPONSE response;
  uint32_t interval = 5000;
  PassTiming timing;
  uint64_t passes = 0;
};

CStatusMonitor::CStatusMonitor(const MonitorEnvironment& environment) : m_pImpl(std::make_unique<Impl>(environment)) {}
CStatusMonitor::~CStatusMonitor() { Terminate(); }

bool CStatusMonitor::Initialize() {
  MonitorStatus();
  return true;
}
void CStatusMonitor::PostStop() {}
void CStatusMonitor::Terminate() {}
unsigned CStatusMonitor::RecordCount() { return 0; }

void CStatusMonitor::GetStatus(PIPERESPONSE* response, std::span<KOVANINFO> records) {
  std::lock_guard<std::recursive_mutex> guard(m_pImpl->lock);
  m_pImpl->response.Interval = m_pImpl->interval;
  m_pImpl->response.Next = NextWait(m_pImpl->interval, true) + kNextMargin;
  *response = m_pImpl->response;
}
void CStatusMonitor::ApplySettings(const PIPEREQUEST& request, PIPERESPONSE* response) {
  StoreInterval(request.Argument, response);
  PostRefresh(response);
}
void CStatusMonitor::PostRefresh(PIPERESPONSE* response) {
  std::lock_guard<std::recursive_mutex> guard(m_pImpl->lock);
  m_pImpl->response.Next = NextWait(kRefreshDelay, true) + kNextMargin;
  *response = m_pImpl->response;
}
void CStatusMonitor::PostBuzzerOff(PIPERESPONSE* response) { GetStatus(response, {}); }
#if !KOVAN_MONITOR_EDITION
bool CStatusMonitor::StartActiveRepair(PIPERESPONSE* response) {
  PostBuzzerOff(response);
  return true;
}
bool CStatusMonitor::StopActiveRepair(PIPERESPONSE* response) {
  PostBuzzerOff(response);
  return true;
}
#endif
void CStatusMonitor::StoreInterval(uint32_t ms, PIPERESPONSE* response) {
  std::lock_guard<std::recursive_mutex> guard(m_pImpl->lock);
  m_pImpl->interval = ms < 3000 ? 3000 : ms > 1000000 ? 1000000 : ms;
  m_pImpl->response.Interval = m_pImpl->interval;
  m_pImpl->response.Next = NextWait(kRefreshDelay, true) + kNextMargin;
  *response = m_pImpl->response;
}
#if !KOVAN_MONITOR_EDITION
void CStatusMonitor::SetSchedule(const SCHEDULEINFO&) {}
void CStatusMonitor::StoreSchedule(const SCHEDULEINFO&, PIPERESPONSE* response) { *response = Snapshot(); }
void CStatusMonitor::ApplyMailSetting(const SETTINGINFO&) {}
void CStatusMonitor::StoreMailSetting(const SETTINGINFO&, PIPERESPONSE* response) { *response = Snapshot(); }
void CStatusMonitor::SetTempShutdown(uint32_t) {}
void CStatusMonitor::StoreTempShutdown(uint32_t, PIPERESPONSE* response) { *response = Snapshot(); }
#endif
bool CStatusMonitor::MonitorStatus() {
  std::lock_guard<std::recursive_mutex> guard(m_pImpl->lock);
  if (m_pImpl->response.ID == 0) m_pImpl->response.ID = 1;
  ++m_pImpl->passes;
  return true;
}
uint32_t CStatusMonitor::NextWait(uint32_t base, bool add) {
  std::lock_guard<std::recursive_mutex> guard(m_pImpl->lock);
  return ComputeNextWait(m_pImpl->timing, base, add, m_pImpl->clock->TickCount(), m_pImpl->interval);
}
uint64_t CStatusMonitor::PassCount() { return m_pImpl->passes; }
uint64_t CStatusMonitor::LastLockNanoseconds() { return 0; }
PIPERESPONSE CStatusMonitor::Snapshot() {
  std::lock_guard<std::recursive_mutex> guard(m_pImpl->lock);
  return m_pImpl->response;
}
std::vector<KOVANINFO> CStatusMonitor::Records() { return {}; }
bool CStatusMonitor::ScheduleFired() { return false; }

}  // namespace kovan
