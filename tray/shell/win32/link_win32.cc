#include "tray/shell/win32/link_win32.h"

#include "common/edition.h"

namespace kovan::tray {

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

CWin32LinkPipe::CWin32LinkPipe(const char* name) : m_pszName(name != nullptr ? name : kPipeName) {}

uint32_t CWin32LinkPipe::Wait(uint32_t timeoutMs) {
  return ::WaitNamedPipeA(m_pszName, timeoutMs) ? 0 : ::GetLastError();
}

uint32_t CWin32LinkPipe::Open() {
  Close();
  m_hPipe =
      ::CreateFileA(m_pszName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (m_hPipe == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error != 0 ? error : ERROR_INVALID_HANDLE;
  }
  return 0;
}

uint32_t CWin32LinkPipe::ServerProcessId() {
  ULONG pid = 0;
  if (m_hPipe == INVALID_HANDLE_VALUE || !::GetNamedPipeServerProcessId(m_hPipe, &pid)) return 0;
  return pid;
}

uint32_t CWin32LinkPipe::ServiceProcessId() {
  SC_HANDLE scm = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (scm == nullptr) return 0;
  uint32_t pid = 0;
  SC_HANDLE service = ::OpenServiceA(scm, kServiceName, SERVICE_QUERY_STATUS);
  if (service != nullptr) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                               &needed) &&
        status.dwCurrentState != SERVICE_STOPPED) {
      pid = status.dwProcessId;
    }
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(scm);
  return pid;
}

uint32_t CWin32LinkPipe::Write(const void* data, uint32_t size, uint32_t* done, uint32_t timeoutMs) {
  *done = 0;
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (ov.hEvent == nullptr) return ::GetLastError();
  DWORD n = 0;
  const uint32_t error = Complete(m_hPipe, ::WriteFile(m_hPipe, data, size, &n, &ov), &ov, &n, timeoutMs);
  ::CloseHandle(ov.hEvent);
  if (error == 0) *done = n;
  return error;
}

uint32_t CWin32LinkPipe::Read(void* data, uint32_t size, uint32_t* done, uint32_t timeoutMs) {
  // One logical read: a byte-mode pipe may hand over a message in parts, so
  // go on until the size is reached, the service has nothing more or the
  // time is up.
  *done = 0;
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (ov.hEvent == nullptr) return ::GetLastError();
  const DWORD start = ::GetTickCount();
  uint32_t error = 0;
  uint32_t total = 0;
  while (total < size) {
    DWORD n = 0;
    ::ResetEvent(ov.hEvent);
    error = Complete(m_hPipe, ::ReadFile(m_hPipe, static_cast<char*>(data) + total, size - total, &n, &ov), &ov, &n,
                     Remaining(start, timeoutMs));
    if (error == ERROR_MORE_DATA) error = 0;  // a message larger than asked: we take what we asked for
    if (error != 0) break;
    if (n == 0) break;
    total += n;
  }
  ::CloseHandle(ov.hEvent);
  // A short answer followed by the end of the connection is a short read,
  // not a failure: the service either closed its end or disconnected us.
  if ((error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) && total != 0) error = 0;
  *done = total;
  return error;
}

void CWin32LinkPipe::Close() {
  if (m_hPipe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(m_hPipe);
    m_hPipe = INVALID_HANDLE_VALUE;
  }
}

CWin32LinkHost::~CWin32LinkHost() {
  // Only reached when the worker has ended (CMonitorLink::Stop).
  CloseThread();
  CloseEvents();
}

uint32_t CWin32LinkHost::CreateEvent(int slot) {
  m_hEvents[slot] = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return m_hEvents[slot] != nullptr ? 0 : ::GetLastError();
}

uint32_t CWin32LinkHost::SetEvent(int slot) { return ::SetEvent(m_hEvents[slot]) ? 0 : ::GetLastError(); }

uint32_t CWin32LinkHost::ResetEvent(int slot) { return ::ResetEvent(m_hEvents[slot]) ? 0 : ::GetLastError(); }

int CWin32LinkHost::WaitAny(uint32_t timeoutMs, uint32_t* error) {
  const DWORD r = ::WaitForMultipleObjects(kLinkEventCount, m_hEvents, FALSE, timeoutMs);
  if (r < WAIT_OBJECT_0 + kLinkEventCount) return static_cast<int>(r - WAIT_OBJECT_0);
  if (r == WAIT_TIMEOUT) return kWaitTimeout;
  *error = r == WAIT_FAILED ? ::GetLastError() : ERROR_INVALID_HANDLE;
  return kWaitFailed;
}

void CWin32LinkHost::CloseEvents() {
  for (HANDLE& h : m_hEvents) {
    if (h != nullptr) ::CloseHandle(h);
    h = nullptr;
  }
}

DWORD WINAPI CWin32LinkHost::ThreadEntry(LPVOID param) {
  try {
    static_cast<CWin32LinkHost*>(param)->m_body();
  } catch (...) {
    // Nothing leaves the thread; the link shows its own failures.
  }
  return 0;
}

uint32_t CWin32LinkHost::StartThread(std::function<void()> body) {
  m_body = std::move(body);
  m_hThread = ::CreateThread(nullptr, 0, &CWin32LinkHost::ThreadEntry, this, 0, nullptr);
  return m_hThread != nullptr ? 0 : ::GetLastError();
}

uint32_t CWin32LinkHost::JoinThread(uint32_t timeoutMs) {
  const DWORD r = ::WaitForSingleObject(m_hThread, timeoutMs);
  if (r == WAIT_OBJECT_0) return 0;
  if (r == WAIT_TIMEOUT) return ERROR_TIMEOUT;
  return ::GetLastError();
}

void CWin32LinkHost::CloseThread() {
  if (m_hThread != nullptr) ::CloseHandle(m_hThread);
  m_hThread = nullptr;
}

uint32_t CWin32LinkHost::Post(OwnerWindow owner, uint32_t msg) {
  return ::PostMessageA(static_cast<HWND>(owner), msg, 0, 0) ? 0 : ::GetLastError();
}

}  // namespace kovan::tray
