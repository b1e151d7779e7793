// The client end of the service's pipe "\\.\pipe\KovanMon", as the tray
// program's link and the command-line companion use it: open only for one
// exchange, used by one thread at a time. The Win32 form is
// common/win32/pipe_client_win32.h; the tests have in-memory ones.
#pragma once

#include <cstdint>

namespace kovan {

// What the service control manager says of the edition's service.
enum class ServiceState {
  kRunning,
  kStartPending,  // started, not yet reporting running: its pipe may already exist
  kStopped,
  kStopping,
  kNotInstalled,
  kUnknown,        // the control manager could not be asked
  kNotApplicable,  // the pipe is not the service's own name (a test's server)
};

struct ServiceStatus {
  ServiceState state = ServiceState::kUnknown;
  uint32_t processId = 0;  // 0 when not running or not told (Wine)
};

class IPipeClient {
 public:
  virtual ~IPipeClient() = default;
  // WaitNamedPipe with a time-out: 0, or the error (2 no pipe, 121 all busy).
  virtual uint32_t Wait(uint32_t timeoutMs) = 0;
  // Opens the pipe (read/write, overlapped): 0, or the error (231 busy).
  virtual uint32_t Open() = 0;
  // Process id of the pipe's server, 0 when unknown. Pipe open.
  virtual uint32_t ServerProcessId() = 0;
  // The service's state and process id as the service control manager
  // reports them.
  virtual ServiceStatus QueryService() = 0;
  // One write or read of size bytes that waits for completion, but at most
  // timeoutMs; *done receives the bytes moved. Returns 0 or the error; 1460
  // (ERROR_TIMEOUT) when the time ran out, after the transfer was cancelled,
  // so the buffer is free again. A read ends early, without an error, when
  // the service ends the connection after a short answer.
  virtual uint32_t Write(const void* data, uint32_t size, uint32_t* done, uint32_t timeoutMs) = 0;
  virtual uint32_t Read(void* data, uint32_t size, uint32_t* done, uint32_t timeoutMs) = 0;
  // Closes the pipe if it is open.
  virtual void Close() = 0;
};

}  // namespace kovan
