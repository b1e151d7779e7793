#include "service/pipe/win32/win32_pipe_transport.h"

#include <sddl.h>

#include "common/edition.h"

namespace kovan {
namespace {

// SYSTEM and Administrators full access, interactive users read and write,
// network logons denied (the deny entry comes first, as the order of a DACL
// requires).
constexpr const char* kPipeSddl = "D:(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)";

uint32_t Result(BOOL ok) { return ok ? 0 : GetLastError(); }

}  // namespace

CWin32PipeTransport::CWin32PipeTransport() {
  m_stopEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!m_stopEvent) m_dwStopError = GetLastError();
  m_pipeEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!m_pipeEvent) m_dwPipeError = GetLastError();
}

CWin32PipeTransport::~CWin32PipeTransport() {
  ClosePipe();
  CloseEvents();
}

// The events are made once, in the constructor, before any other thread can
// see the server; these only tell how that went.
uint32_t CWin32PipeTransport::CreateStopEvent() { return m_stopEvent ? 0 : (m_dwStopError ? m_dwStopError : 6); }
uint32_t CWin32PipeTransport::CreatePipeEvent() { return m_pipeEvent ? 0 : (m_dwPipeError ? m_dwPipeError : 6); }

void CWin32PipeTransport::ResetOverlapped() {
  ZeroMemory(&m_overlapped, sizeof m_overlapped);
  m_overlapped.hEvent = m_pipeEvent.Get();
}

uint32_t CWin32PipeTransport::CreateInstance(const char** failedCall) {
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) {
    *failedCall = "InitializeSecurityDescriptor()";
    return GetLastError();
  }
  // The access list is written in SDDL for legibility; the parsed form only
  // lends its DACL to our descriptor.
  CLocalHolder parsed;
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  // A failure names the call that failed and carries its own error.
  const char* failed = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kPipeSddl, SDDL_REVISION_1, parsed.Put(), nullptr)) {
    failed = "ConvertStringSecurityDescriptorToSecurityDescriptor()";
  } else if (!GetSecurityDescriptorDacl(parsed.Get(), &present, &dacl, &defaulted)) {
    failed = "GetSecurityDescriptorDacl()";
  } else if (!present) {
    // The text holds a DACL: a parse without one is a descriptor we cannot use.
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    failed = "GetSecurityDescriptorDacl()";
  } else if (!SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE)) {
    failed = "SetSecurityDescriptorDacl()";
  }
  if (failed != nullptr) {
    const DWORD error = GetLastError();
    *failedCall = failed;
    return error != 0 ? error : ERROR_INVALID_SECURITY_DESCR;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  // FILE_FLAG_FIRST_PIPE_INSTANCE refuses a name that another process holds
  // already; Wine does not apply it to a name first created without the
  // flag, so ask first as well: any answer but "no such pipe" means the
  // name is taken.
  if (!WaitNamedPipeA(kPipeName, 1) && GetLastError() == ERROR_FILE_NOT_FOUND) {
    // Free, as it should be.
  } else {
    *failedCall = "CreateNamedPipe()";
    return ERROR_PIPE_BUSY;
  }
  m_pipe.Reset(CreateNamedPipeA(kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0,
                                1000, &attributes));
  const DWORD error = m_pipe ? 0 : GetLastError();
  if (error != 0) *failedCall = "CreateNamedPipe()";
  return error;
}

void CWin32PipeTransport::ClosePipe() { m_pipe.Reset(); }

uint32_t CWin32PipeTransport::Connect() {
  if (ConnectNamedPipe(m_pipe.Get(), &m_overlapped)) return 0;
  return GetLastError();
}

uint32_t CWin32PipeTransport::Read(void* buffer, uint32_t length, uint32_t* transferred) {
  DWORD n = 0;
  const uint32_t error = Result(ReadFile(m_pipe.Get(), buffer, length, &n, &m_overlapped));
  *transferred = n;
  return error;
}

uint32_t CWin32PipeTransport::Write(const void* buffer, uint32_t length, uint32_t* transferred) {
  DWORD n = 0;
  const uint32_t error = Result(WriteFile(m_pipe.Get(), buffer, length, &n, &m_overlapped));
  *transferred = n;
  return error;
}

uint32_t CWin32PipeTransport::Collect(uint32_t* transferred) {
  DWORD n = 0;
  const uint32_t error = Result(GetOverlappedResult(m_pipe.Get(), &m_overlapped, &n, FALSE));
  *transferred = n;
  return error;
}

void CWin32PipeTransport::Cancel() {
  if (!m_pipe) return;
  DWORD n = 0;
  if (CancelIoEx(m_pipe.Get(), &m_overlapped) || GetLastError() != ERROR_NOT_FOUND) {
    GetOverlappedResult(m_pipe.Get(), &m_overlapped, &n, TRUE);
  }
}

uint32_t CWin32PipeTransport::Disconnect() { return Result(DisconnectNamedPipe(m_pipe.Get())); }

uint32_t CWin32PipeTransport::SignalPipe() { return Result(SetEvent(m_pipeEvent.Get())); }

uint32_t CWin32PipeTransport::SignalStop() {
  std::lock_guard<std::mutex> lock(m_stopLock);
  if (!m_stopEvent) return ERROR_INVALID_HANDLE;
  return Result(SetEvent(m_stopEvent.Get()));
}

IPipeTransport::WaitResult CWin32PipeTransport::Wait(uint32_t timeout, uint32_t* error) {
  const HANDLE events[2] = {m_stopEvent.Get(), m_pipeEvent.Get()};
  const DWORD r = WaitForMultipleObjects(2, events, FALSE, timeout == kWaitForever ? INFINITE : timeout);
  if (r == WAIT_OBJECT_0) return WaitResult::kStop;
  if (r == WAIT_OBJECT_0 + 1) return WaitResult::kPipe;
  if (r == WAIT_TIMEOUT) return WaitResult::kTimeout;
  *error = GetLastError();
  return WaitResult::kFailed;
}

void CWin32PipeTransport::CloseEvents() {
  // A late stop request from the control handler may still come in.
  std::lock_guard<std::mutex> lock(m_stopLock);
  m_stopEvent.Reset();
  m_pipeEvent.Reset();
}

}  // namespace kovan
