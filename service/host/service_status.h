// The service's one status record and its checkpoint counter, kept for the
// life of the process. ReportToSCM is called from the service thread (the
// engine's start-up, the pipe server, ServiceMain) and from the control
// handler on the dispatcher's thread; a lock keeps the record whole.
#pragma once

#include <cstdint>
#include <mutex>

namespace kovan {

struct ServiceStatusRecord {
  uint32_t serviceType;
  uint32_t currentState;
  uint32_t controlsAccepted;
  uint32_t win32ExitCode;
  uint32_t serviceSpecificExitCode;
  uint32_t checkPoint;
  uint32_t waitHint;
};

// SetServiceStatus with the status handle.
class IServiceStatusSink {
 public:
  virtual ~IServiceStatusSink() = default;
  // 0, or the Win32 error of the failed report.
  virtual uint32_t SetStatus(const ServiceStatusRecord& record) = 0;
};

class CServiceStatus {
 public:
  explicit CServiceStatus(IServiceStatusSink* sink = nullptr) : m_sink(sink) {}

  void SetSink(IServiceStatusSink* sink);
  // Step 2 of ServiceMain: service type and service-specific exit code.
  void Prepare(uint32_t serviceType);

  // 0 on success, else the error of SetServiceStatus.
  uint32_t ReportToSCM(uint32_t state, uint32_t exitCode, uint32_t waitHint);

  // The control handler, in two steps around the stop request: STOP and
  // SHUTDOWN set the stop-pending state and return true (the caller then
  // asks the pipe server to stop); then every control is answered by
  // reporting the current state, a failed report written under MSG_STATUS_UPDATE.
  bool BeginControl(uint32_t control);
  void ReportCurrent();

  ServiceStatusRecord Record() const;

 private:
  uint32_t ReportLocked(uint32_t state, uint32_t exitCode, uint32_t waitHint);

  mutable std::mutex m_lock;
  IServiceStatusSink* m_sink;
  ServiceStatusRecord m_status{};
  uint32_t m_dwCheckPoint = 1;  // never reset
};

}  // namespace kovan
