// The service's end of the pipe: a pool of overlapped pipe instances, each
// with its own event and overlapped structure, and the STOP event, as the
// pipe server's state machines drive them. The Win32 implementation is a
// thin layer over CreateNamedPipeA, ConnectNamedPipe, ReadFile, WriteFile
// and GetOverlappedResult; tests script it or run clients in memory.
//
// Every operation returns 0 or a Win32 error number. The I/O operations
// return 0 when they completed at once, kErrorIoPending when they were
// started and complete later (the instance's event fires; Collect picks up
// the result), or the error of the failed call.
#pragma once

#include <cstdint>
#include <string>

#include "common/win_errors.h"

namespace kovan {

inline constexpr uint32_t kErrorSizeOrCommand = 13;  // ERROR_INVALID_DATA: wrong size or command

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// Pipe instances of the pool at most: one wait covers STOP and the event of
// every instance, well within the platform's 64 handles of one wait.
inline constexpr uint32_t kMaxPipeInstances = 16;

// Who is at the other end of an instance, as far as the platform tells.
struct PipeClientIdentity {
  std::string account;         // "DOMAIN\user"; empty when it could not be learnt
  bool administrator = false;  // member of the local Administrators group
};

// One pipe instance. Used by the service thread only.
class IPipeInstance {
 public:
  virtual ~IPipeInstance() = default;

  // The instance's manual-reset event. Creates it when it does not exist
  // yet; returns 0 or the error of the creation.
  virtual uint32_t CreatePipeEvent() = 0;
  // Zeroes the overlapped structure and gives it the instance's event.
  virtual void ResetOverlapped() = 0;

  // Security descriptor and instance. The first instance of the pool is
  // created with FILE_FLAG_FIRST_PIPE_INSTANCE, so that the service never
  // joins a name another process created; it fails then (Windows: 5, Wine:
  // 231). On failure *failedCall names the failed call
  // ("InitializeSecurityDescriptor()", "SetSecurityDescriptorDacl()",
  // "CreateNamedPipe()").
  virtual uint32_t CreateInstance(bool first, const char** failedCall) = 0;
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

  // Process id of the connected client (GetNamedPipeClientProcessId); 0
  // when the platform does not tell.
  virtual uint32_t ClientProcessId() = 0;
  // The connected client's account and group, read from its token while
  // the service impersonates it. Returns 0 or the error of the failed step
  // (*identity untouched then).
  virtual uint32_t IdentifyClient(PipeClientIdentity* identity) = 0;
};

// The pool and the STOP event.
class IPipeTransport {
 public:
  virtual ~IPipeTransport() = default;

  // The manual-reset STOP event. Creates it when it does not exist yet;
  // returns 0 or the error of the creation.
  virtual uint32_t CreateStopEvent() = 0;
  // Any thread. Once the events are closed there is nothing left to stop:
  // returns 0 then.
  virtual uint32_t SignalStop() = 0;
  virtual void CloseEvents() = 0;

  // Instances the pool offers (1 to kMaxPipeInstances); instance 0 is the
  // first one created.
  virtual uint32_t InstanceCount() const = 0;
  virtual IPipeInstance& Instance(uint32_t index) = 0;

  // The process that holds the pipe name when the first instance could not
  // be created; 0 when it cannot be learnt. Writes nothing to that process.
  virtual uint32_t NameHolderProcessId() = 0;

  enum class WaitResult { kStop, kPipe, kTimeout, kFailed };
  // Waits at most timeout ms for STOP or the event of an open instance.
  // STOP comes first; among instances whose events are set, the first at or
  // after first (in circular order) is reported in *index, so that no
  // instance is starved by busier ones. *error on kFailed.
  virtual WaitResult Wait(uint32_t timeout, uint32_t first, uint32_t* index, uint32_t* error) = 0;
};

// The service's view of the service control manager.
class IServiceReporter {
 public:
  virtual ~IServiceReporter() = default;
  // ReportToSCM(SERVICE_RUNNING, 0, 0).
  virtual bool ReportRunning() = 0;
};

}  // namespace kovan
