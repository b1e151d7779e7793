#include "service/pipe/win32/win32_pipe_transport.h"

#include <sddl.h>

#include <exception>
#include <string>

#include "common/edition.h"

namespace kovan {
namespace {

// SYSTEM and Administrators full access, interactive users read and write,
// network logons denied (the deny entry comes first, as the order of a DACL
// requires).
constexpr const char* kPipeSddl = "D:(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)";

uint32_t Result(BOOL ok) { return ok ? 0 : GetLastError(); }

// The account of a token's user as "DOMAIN\user" (the SID's text when the
// name cannot be looked up).
uint32_t TokenAccount(HANDLE token, std::string* account) {
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD length = 0;
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)) return GetLastError();
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  char name[256];
  char domain[256];
  DWORD nameLength = sizeof name;
  DWORD domainLength = sizeof domain;
  SID_NAME_USE use;
  if (LookupAccountSidA(nullptr, sid, name, &nameLength, domain, &domainLength, &use)) {
    *account = domainLength != 0 ? std::string(domain) + "\\" + name : std::string(name);
    return 0;
  }
  CLocalHolder text;
  if (!ConvertSidToStringSidA(sid, reinterpret_cast<char**>(text.Put()))) return GetLastError();
  *account = static_cast<const char*>(text.Get());
  return 0;
}

}  // namespace

CWin32PipeInstance::CWin32PipeInstance() {
  m_event.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!m_event) m_dwEventError = GetLastError();
}

CWin32PipeInstance::~CWin32PipeInstance() { ClosePipe(); }

// The event is made once, in the constructor; this only tells how that went.
uint32_t CWin32PipeInstance::CreatePipeEvent() { return m_event ? 0 : (m_dwEventError ? m_dwEventError : 6); }

void CWin32PipeInstance::ResetOverlapped() {
  ZeroMemory(&m_overlapped, sizeof m_overlapped);
  m_overlapped.hEvent = m_event.Get();
}

uint32_t CWin32PipeInstance::CreateInstance(bool first, const char** failedCall) {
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
  DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) {
    // FILE_FLAG_FIRST_PIPE_INSTANCE refuses a name that another process
    // holds already; Wine does not apply it to a name first created without
    // the flag, so ask first as well: any answer but "no such pipe" means
    // the name is taken.
    if (WaitNamedPipeA(kPipeName, 1) || GetLastError() != ERROR_FILE_NOT_FOUND) {
      *failedCall = "CreateNamedPipe()";
      return ERROR_PIPE_BUSY;
    }
    openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  }
  m_pipe.Reset(CreateNamedPipeA(kPipeName, openMode,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                kMaxPipeInstances, 0, 0, 1000, &attributes));
  const DWORD error = m_pipe ? 0 : GetLastError();
  if (error != 0) *failedCall = "CreateNamedPipe()";
  return error;
}

void CWin32PipeInstance::ClosePipe() { m_pipe.Reset(); }

uint32_t CWin32PipeInstance::Connect() {
  if (ConnectNamedPipe(m_pipe.Get(), &m_overlapped)) return 0;
  return GetLastError();
}

uint32_t CWin32PipeInstance::Read(void* buffer, uint32_t length, uint32_t* transferred) {
  DWORD n = 0;
  const uint32_t error = Result(ReadFile(m_pipe.Get(), buffer, length, &n, &m_overlapped));
  *transferred = n;
  return error;
}

uint32_t CWin32PipeInstance::Write(const void* buffer, uint32_t length, uint32_t* transferred) {
  DWORD n = 0;
  const uint32_t error = Result(WriteFile(m_pipe.Get(), buffer, length, &n, &m_overlapped));
  *transferred = n;
  return error;
}

uint32_t CWin32PipeInstance::Collect(uint32_t* transferred) {
  DWORD n = 0;
  const uint32_t error = Result(GetOverlappedResult(m_pipe.Get(), &m_overlapped, &n, FALSE));
  *transferred = n;
  return error;
}

void CWin32PipeInstance::Cancel() {
  if (!m_pipe) return;
  DWORD n = 0;
  if (CancelIoEx(m_pipe.Get(), &m_overlapped) || GetLastError() != ERROR_NOT_FOUND) {
    GetOverlappedResult(m_pipe.Get(), &m_overlapped, &n, TRUE);
  }
}

uint32_t CWin32PipeInstance::Disconnect() { return Result(DisconnectNamedPipe(m_pipe.Get())); }

uint32_t CWin32PipeInstance::SignalPipe() { return Result(SetEvent(m_event.Get())); }

uint32_t CWin32PipeInstance::ClientProcessId() {
  ULONG pid = 0;
  if (!m_pipe || !GetNamedPipeClientProcessId(m_pipe.Get(), &pid)) return 0;
  return pid;
}

uint32_t CWin32PipeInstance::IdentifyClient(PipeClientIdentity* identity) {
  if (!ImpersonateNamedPipeClient(m_pipe.Get())) return GetLastError();
  HANDLE raw = nullptr;
  const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw);
  const DWORD openError = opened ? 0 : GetLastError();
  // Back to the service's own account before anything else runs. A thread
  // that cannot revert would go on serving everyone in the client's name:
  // the process ends instead.
  if (!RevertToSelf()) std::terminate();
  if (!opened) return openError;
  CHandleHolder token(raw);
  PipeClientIdentity out;
  if (const uint32_t error = TokenAccount(token.Get(), &out.account); error != 0) return error;
  // CheckTokenMembership wants an impersonation token: the one of the
  // client's thread is one.
  BYTE adminSid[SECURITY_MAX_SID_SIZE];
  DWORD sidLength = sizeof adminSid;
  BOOL member = FALSE;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminSid, &sidLength)) return GetLastError();
  if (!CheckTokenMembership(token.Get(), adminSid, &member)) return GetLastError();
  out.administrator = member != FALSE;
  *identity = out;
  return 0;
}

CWin32PipeTransport::CWin32PipeTransport() {
  m_stopEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!m_stopEvent) m_dwStopError = GetLastError();
}

CWin32PipeTransport::~CWin32PipeTransport() {
  for (CWin32PipeInstance& i : m_instances) i.ClosePipe();
  CloseEvents();
}

uint32_t CWin32PipeTransport::CreateStopEvent() { return m_stopEvent ? 0 : (m_dwStopError ? m_dwStopError : 6); }

uint32_t CWin32PipeTransport::SignalStop() {
  std::lock_guard<std::mutex> lock(m_stopLock);
  // No event: the loop has ended already (or never began), so there is
  // nothing to stop.
  if (!m_stopEvent) return 0;
  return Result(SetEvent(m_stopEvent.Get()));
}

void CWin32PipeTransport::CloseEvents() {
  // A late stop request from the control handler may still come in.
  std::lock_guard<std::mutex> lock(m_stopLock);
  m_stopEvent.Reset();
  for (CWin32PipeInstance& i : m_instances) i.CloseEvent();
}

uint32_t CWin32PipeTransport::NameHolderProcessId() {
  // Open the holder's pipe just long enough to ask who serves it; nothing
  // is written to it.
  CHandleHolder client(CreateFileA(kPipeName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!client) return 0;
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(client.Get(), &pid)) return 0;
  return pid;
}

IPipeTransport::WaitResult CWin32PipeTransport::Wait(uint32_t timeout, uint32_t first, uint32_t* index,
                                                     uint32_t* error) {
  // STOP first, then the open instances in circular order from first.
  HANDLE events[1 + kMaxPipeInstances];
  uint32_t which[1 + kMaxPipeInstances];
  DWORD count = 0;
  events[count++] = m_stopEvent.Get();
  for (uint32_t k = 0; k < kMaxPipeInstances; ++k) {
    const uint32_t i = (first + k) % kMaxPipeInstances;
    if (!m_instances[i].IsOpen()) continue;
    which[count] = i;
    events[count++] = m_instances[i].Event();
  }
  const DWORD r = WaitForMultipleObjects(count, events, FALSE, timeout == kWaitForever ? INFINITE : timeout);
  if (r == WAIT_OBJECT_0) return WaitResult::kStop;
  if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) {
    *index = which[r - WAIT_OBJECT_0];
    return WaitResult::kPipe;
  }
  if (r == WAIT_TIMEOUT) return WaitResult::kTimeout;
  *error = GetLastError();
  return WaitResult::kFailed;
}

}  // namespace kovan
