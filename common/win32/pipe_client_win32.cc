#include "common/win32/pipe_client_win32.h"

#include <cstring>

#include "common/edition.h"

namespace kovan {

namespace {

// Waits at most timeoutMs for an overlapped operation started on the pipe.
// On a time-out the operation is cancelled and waited for, because until it
// has ended it still owns the caller's buffer.
uint32_t Complete(HANDLE pipe, BOOL started, OVERLAPPED* ov, DWORD* done, DWORD timeoutMs) {
  if (!started) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING) return error;
    const DWORD wait = ::WaitForSingleObject(ov->hEvent, timeoutMs);
    if (wait != WAIT_OBJECT_0) {
      const DWORD failure = wait == WAIT_TIMEOUT ? ERROR_TIMEOUT : ::GetLastError();
      ::CancelIo(pipe);
      ::GetOverlappedResult(pipe, ov, done, TRUE);
      return failure;
    }
  }
  if (!::GetOverlappedResult(pipe, ov, done, FALSE)) return ::GetLastError();
  return 0;
}

// What is left of a time budget that started at start.
DWORD Remaining(DWORD start, DWORD timeoutMs) {
  const DWORD spent = ::GetTickCount() - start;
  return spent < timeoutMs ? timeoutMs - spent : 0;
}

}  // namespace

CWin32PipeClient::CWin32PipeClient(const char* name) : m_pszName(name != nullptr ? name : kPipeName) {}

uint32_t CWin32PipeClient::Wait(uint32_t timeoutMs) {
  return ::WaitNamedPipeA(m_pszName, timeoutMs) ? 0 : ::GetLastError();
}

uint32_t CWin32PipeClient::Open() {
  Close();
  m_pipe.Reset(
      ::CreateFileA(m_pszName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (!m_pipe) {
    const DWORD error = ::GetLastError();
    return error != 0 ? error : ERROR_INVALID_HANDLE;
  }
  return 0;
}

uint32_t CWin32PipeClient::ServerProcessId() {
  ULONG pid = 0;
  if (!m_pipe || !::GetNamedPipeServerProcessId(m_pipe.Get(), &pid)) return 0;
  return pid;
}

ServiceStatus CWin32PipeClient::QueryService() {
  // The service owns only its own pipe name: behind any other name (a test's
  // server) there is no service to compare the server with.
  if (std::strcmp(m_pszName, kPipeName) != 0) return {ServiceState::kNotApplicable, 0};
  const CServiceHandleHolder scm(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm) return {ServiceState::kUnknown, 0};
  const CServiceHandleHolder service(::OpenServiceA(scm.Get(), kServiceName, SERVICE_QUERY_STATUS));
  if (!service) {
    const bool missing = ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    return {missing ? ServiceState::kNotInstalled : ServiceState::kUnknown, 0};
  }
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                              &needed)) {
    return {ServiceState::kUnknown, 0};
  }
  // Wine reports a process id of 0 or 1 for every service: neither names a
  // process that could serve the pipe.
  const uint32_t pid = status.dwProcessId > 1 ? status.dwProcessId : 0;
  switch (status.dwCurrentState) {
    case SERVICE_RUNNING:
      return {ServiceState::kRunning, pid};
    case SERVICE_START_PENDING:
      return {ServiceState::kStartPending, pid};
    case SERVICE_STOPPED:
      return {ServiceState::kStopped, 0};
    case SERVICE_STOP_PENDING:
      return {ServiceState::kStopping, pid};
    default:
      // Paused or on its way there or back: the process is the service's.
      return {ServiceState::kRunning, pid};
  }
}

uint32_t CWin32PipeClient::Write(const void* data, uint32_t size, uint32_t* done, uint32_t timeoutMs) {
  *done = 0;
  const CHandleHolder event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!event) return ::GetLastError();
  OVERLAPPED ov{};
  ov.hEvent = event.Get();
  DWORD n = 0;
  const uint32_t error = Complete(m_pipe.Get(), ::WriteFile(m_pipe.Get(), data, size, &n, &ov), &ov, &n, timeoutMs);
  if (error == 0) *done = n;
  return error;
}

uint32_t CWin32PipeClient::Read(void* data, uint32_t size, uint32_t* done, uint32_t timeoutMs) {
  // One logical read: a byte-mode pipe may hand over a message in parts, so
  // go on until the size is reached, the service has nothing more or the
  // time is up.
  *done = 0;
  const CHandleHolder event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!event) return ::GetLastError();
  OVERLAPPED ov{};
  ov.hEvent = event.Get();
  const DWORD start = ::GetTickCount();
  uint32_t error = 0;
  uint32_t total = 0;
  while (total < size) {
    DWORD n = 0;
    ::ResetEvent(ov.hEvent);
    error = Complete(m_pipe.Get(), ::ReadFile(m_pipe.Get(), static_cast<char*>(data) + total, size - total, &n, &ov),
                     &ov, &n, Remaining(start, timeoutMs));
    if (error == ERROR_MORE_DATA) error = 0;  // a message larger than asked: we take what we asked for
    if (error != 0) break;
    if (n == 0) break;
    total += n;
  }
  // A short answer followed by the end of the connection is a short read,
  // not a failure: the service either closed its end or disconnected us.
  if ((error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) && total != 0) error = 0;
  *done = total;
  return error;
}

void CWin32PipeClient::Close() { m_pipe.Reset(); }

}  // namespace kovan
