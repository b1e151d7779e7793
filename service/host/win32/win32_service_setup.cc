/*
 * Carries out the single steps of installing and removing the service through Win32 calls and
 * hands each call's error code back, with 0 for success; the order of the steps is left to the
 * caller. The steps work on handles kept between calls. The manager must be open before a service
 * entry is created or opened, and that entry must be open before it is described, started,
 * stopped, queried or deleted. Event source values likewise need the key from
 * CreateEventSourceKey.
 */
#include "service/host/win32/win32_service_setup.h"

#include <cstdio>

#include "common/edition.h"
#include "common/win32/registry_win32.h"
#include "service/settings/settings_store.h"

namespace kovan {
namespace {

// The buffer has one byte more than this, so it stays terminated. A path of 518 characters is
// accepted; at 519 the call reports a cut path and it is refused.
constexpr DWORD kMaxModulePath = 519;

std::string EventSourceKey() {
  char key[256];
  std::snprintf(key, sizeof key, kEventSourceKeyFormat, kServiceName);
  return key;
}

}  // namespace

// Closes whatever an early return of the caller left open, the service handle before the manager
// it came from.
CWin32ServiceSetup::~CWin32ServiceSetup() {
  CloseEventSourceKey();
  CloseServiceEntry();
  CloseManager();
}

uint32_t CWin32ServiceSetup::GetModulePath(std::string* path) {
  char buffer[kMaxModulePath + 1] = {};
  const DWORD n = GetModuleFileNameA(nullptr, buffer, kMaxModulePath);
  if (n == 0) return GetLastError();
  // A path cut at the limit would register a program that does not exist.
  if (n >= kMaxModulePath) return ERROR_INSUFFICIENT_BUFFER;
  path->assign(buffer, n);
  return 0;
}

uint32_t CWin32ServiceSetup::CreateEventSourceKey() {
  CloseEventSourceKey();
  // Opens the key if it already exists, so installing over a leftover key succeeds.
  return RegCreateKeyExA(HKEY_LOCAL_MACHINE, EventSourceKey().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_ALL_ACCESS, nullptr, m_key.Put(), nullptr);
}

uint32_t CWin32ServiceSetup::SetEventSourceExpandString(const char* name, const std::string& value) {
  // The size of a registry string includes its terminating null: a value of 10 characters is
  // stored as 11 bytes.
  return RegSetValueExA(m_key.Get(), name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
}

uint32_t CWin32ServiceSetup::SetEventSourceDword(const char* name, uint32_t value) {
  const DWORD v = value;
  return RegSetValueExA(m_key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

void CWin32ServiceSetup::CloseEventSourceKey() { m_key.Reset(); }

uint32_t CWin32ServiceSetup::DeleteEventSourceKey() {
  // Works by path, not through m_key, and fails when the key still has subkeys.
  return RegDeleteKeyA(HKEY_LOCAL_MACHINE, EventSourceKey().c_str());
}

uint32_t CWin32ServiceSetup::CreateProductKey(const char** failedCall) {
  CWin32Registry registry;
  const uint32_t error = CreateSettingsKey(registry, &m_failedCall);
  // The caller gets a bare pointer into m_failedCall, good until the next call or the end of this
  // object. On success it is left untouched.
  if (error != 0) *failedCall = m_failedCall.c_str();
  return error;
}

uint32_t CWin32ServiceSetup::OpenManager(bool allAccess) {
  // Creating an entry needs more than the connect right, which is enough to open an existing one.
  m_manager.Reset(OpenSCManagerA(nullptr, nullptr, allAccess ? SC_MANAGER_ALL_ACCESS : SC_MANAGER_CONNECT));
  return m_manager ? 0 : GetLastError();
}

void CWin32ServiceSetup::CloseManager() { m_manager.Reset(); }

uint32_t CWin32ServiceSetup::CreateServiceEntry(const std::string& path) {
  // The name doubles as display name, and the null account means LocalSystem.
  m_service.Reset(CreateServiceA(m_manager.Get(), kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path.c_str(),
                                 nullptr, nullptr, nullptr, nullptr, nullptr));
  return m_service ? 0 : GetLastError();
}

uint32_t CWin32ServiceSetup::OpenServiceEntry() {
  m_service.Reset(OpenServiceA(m_manager.Get(), kServiceName, SERVICE_ALL_ACCESS));
  return m_service ? 0 : GetLastError();
}

void CWin32ServiceSetup::CloseServiceEntry() { m_service.Reset(); }

uint32_t CWin32ServiceSetup::SetDescription(const std::string& text) {
  SERVICE_DESCRIPTIONA description{const_cast<char*>(text.c_str())};
  return ChangeServiceConfig2A(m_service.Get(), SERVICE_CONFIG_DESCRIPTION, &description) ? 0 : GetLastError();
}

uint32_t CWin32ServiceSetup::StartServiceEntry() {
  return StartServiceA(m_service.Get(), 0, nullptr) ? 0 : GetLastError();
}

uint32_t CWin32ServiceSetup::ControlStop(uint32_t* state) {
  SERVICE_STATUS status{};
  // The stop is only requested here, so the state may still be stop pending. The state is written
  // on failure too: it is 0 unless the call filled the record.
  const uint32_t error = ControlService(m_service.Get(), SERVICE_CONTROL_STOP, &status) ? 0 : GetLastError();
  *state = status.dwCurrentState;
  return error;
}

uint32_t CWin32ServiceSetup::QueryState(uint32_t* state) {
  SERVICE_STATUS status{};
  // Unlike ControlStop, a failure leaves the caller's state unchanged.
  if (!QueryServiceStatus(m_service.Get(), &status)) return GetLastError();
  *state = status.dwCurrentState;
  return 0;
}

// Only marks the entry for deletion; it goes away once the service has stopped and all handles to
// it are closed.
uint32_t CWin32ServiceSetup::DeleteServiceEntry() { return ::DeleteService(m_service.Get()) ? 0 : GetLastError(); }

// Without the leading colons this would call itself without end.
void CWin32ServiceSetup::Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace kovan
