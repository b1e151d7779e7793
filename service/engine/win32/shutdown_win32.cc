#include "service/engine/win32/shutdown_win32.h"

#include <windows.h>

#include "common/win32/handles.h"

namespace kovan {

void CWin32Shutdown::ShutdownMachine() {
  // Results are ignored: if Windows refuses, the service goes on monitoring.
  CHandleHolder token;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.Put())) {
    TOKEN_PRIVILEGES privileges{};
    if (LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid)) {
      privileges.PrivilegeCount = 1;
      privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr);
    }
  }
  ExitWindowsEx(EWX_SHUTDOWN, 0);
}

}  // namespace kovan
