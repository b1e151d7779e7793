// The one overlapped pipe instance of the service, with its STOP and PIPE
// events, as the pipe server's state machine drives it. The Win32
// implementation is a thin layer over CreateNamedPipeA, ConnectNamedPipe,
// ReadFile, WriteFile and GetOverlappedResult; tests script it.
//
// Every operation returns 0 or a Win32 error number. The I/O operations
// return 0 when they completed at once, kErrorIoPending when they were
// started and complete later (the PIPE event fires; Collect picks up the
// result), or the error of the failed call.
#pragma once

#include <cstdint>

#include "common/win_errors.h"

namespace kovan {

inline constexpr uint32_t kErrorSizeOrCommand = 13;  // ERROR_INVALID_DATA: wrong size or command

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

class IPipeTransport {
 public:
  virtual ~IPipeTransport() = default;

  // The manual-reset STOP and PIPE events. Creates the event when it does
  // not exist yet; returns 0 or the error of the creation.
  virtual uint32_t CreateStopEvent() = 0;
  virtual uint32_t CreatePipeEvent() = 0;
  // Zeroes the overlapped structure and gives it the PIPE event.
  virtual void ResetOverlapped() = 0;

  // Security descriptor and pipe instance. On failure *failedCall names the
  // failed call ("InitializeSecurityDescriptor()", "SetSecurityDescriptorDacl()",
  // "CreateNamedPipe()").
  virtual uint32_t CreateInstance(const char** failedCall) = 0;
  virtual bool IsOpen() const = 0;
  virtual void ClosePipe() = 0;

  // ConnectNamedPipe: kErrorIoPending, kErrorPipeConnected (a client came
  // before the call), 0 (completed at once) or the error.
  virtual uint32_t Connect() = 0;
  virtual uint32_t Read(void* buffer, uint32_t length, uint32_t* transferred) = 0;
  virtual uint32_t Write(const void* buffer, uint32_t length, uint32_t* transferred) = 0;
  // GetOverlappedResult without waiting for the operation started last.
  virtual uint32_t Collect(uint32_t* transferred) = 0;
  // Cancels the pending operation and waits until the platform has let go
  // of the buffer and the overlapped structure.
  virtual void Cancel() = 0;
  virtual uint32_t Disconnect() = 0;

  virtual uint32_t SignalPipe() = 0;
  // Any thread.
  virtual uint32_t SignalStop() = 0;

  enum class WaitResult { kStop, kPipe, kTimeout, kFailed };
  // Waits for STOP (first) or PIPE, at most timeout ms; *error on kFailed.
  virtual WaitResult Wait(uint32_t timeout, uint32_t* error) = 0;
  virtual void CloseEvents() = 0;
};

// The service's view of the service control manager.
class IServiceReporter {
 public:
  virtual ~IServiceReporter() = default;
  // ReportToSCM(SERVICE_RUNNING, 0, 0).
  virtual bool ReportRunning() = 0;
};

}  // namespace kovan
