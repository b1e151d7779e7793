/*
 * Keeps the service's status record and sends it to the sink, with every access to the record
 * under one mutex. A control is handled in two calls: BeginControl marks a stop without sending
 * anything, and ReportCurrent later sends whatever state is then current. The sink is called with
 * the mutex held, so it must not call back into this object.
 */
#include "service/host/service_status.h"

#include "common/report.h"
#include "common/service_message_ids.h"
#include "common/win_errors.h"
#include "service/host/service_codes.h"

namespace kovan {

void CServiceStatus::SetSink(IServiceStatusSink* sink) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_sink = sink;
}

void CServiceStatus::Prepare(uint32_t serviceType) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_status.serviceType = serviceType;
  m_status.serviceSpecificExitCode = 0;
}

uint32_t CServiceStatus::ReportToSCM(uint32_t state, uint32_t exitCode, uint32_t waitHint) {
  std::lock_guard<std::mutex> lock(m_lock);
  return ReportLocked(state, exitCode, waitHint);
}

// The caller must hold m_lock. The mutex is not recursive, so locking it here would hang.
uint32_t CServiceStatus::ReportLocked(uint32_t state, uint32_t exitCode, uint32_t waitHint) {
  m_status.currentState = state;
  m_status.win32ExitCode = exitCode;
  m_status.waitHint = waitHint;
  // Stop and shutdown are refused only while the service is starting.
  m_status.controlsAccepted = state == scm::kStartPending ? 0 : (scm::kAcceptStop | scm::kAcceptShutdown);
  if (state == scm::kRunning || state == scm::kStopped) {
    m_status.checkPoint = 0;
  } else {
    // Pending reports take the next number and the others show 0. Two start-pending reports,
    // running, then stop-pending give 1, 2, 0, 3.
    m_status.checkPoint = m_dwCheckPoint++;
  }
  return m_sink != nullptr ? m_sink->SetStatus(m_status) : kErrorInvalidHandle;  // no status sink to report to
}

bool CServiceStatus::BeginControl(uint32_t control) {
  const bool stop = control == scm::kControlStop || control == scm::kControlShutdown;
  if (stop) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_status.currentState = scm::kStopPending;
  }
  return stop;
}

void CServiceStatus::ReportCurrent() {
  uint32_t state;
  uint32_t error;
  {
    // One lock for reading and reporting, so a state reported meanwhile by
    // the service thread is never overwritten with an older one.
    std::lock_guard<std::mutex> lock(m_lock);
    state = m_status.currentState;
    // The answer to a control carries exit code 0 and wait hint 0, and these replace the stored
    // values.
    error = ReportLocked(state, 0, 0);
  }
  // The failure is written after the lock is released, so logging does not hold up other reports.
  if (error != 0) {
    MyReportError(error, MSG_STATUS_UPDATE, state);
  }
}

ServiceStatusRecord CServiceStatus::Record() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_status;
}

}  // namespace kovan
