/*
 * Carries out a shutdown request, either by asking Windows or, in the manager edition's recording
 * class, by writing an event.
 */
#include "service/engine/win32/shutdown_win32.h"

#include <windows.h>

#include "common/report.h"
#include "common/service_message_ids.h"
#include "common/win32/handles.h"

namespace kovan {

void CWin32Shutdown::ShutdownMachine() {
  // If Windows refuses, the service goes on monitoring; the operator is told.
  CHandleHolder token;
  // Holding the privilege is not enough; it must be enabled in the process token before
  // ExitWindowsEx. Failures here are not reported separately, since the call below is made
  // regardless and its own result decides.
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.Put())) {
    TOKEN_PRIVILEGES privileges{};
    if (LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid)) {
      privileges.PrivilegeCount = 1;
      privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr);
    }
  }
  if (!ExitWindowsEx(EWX_SHUTDOWN, SHTDN_REASON_MAJOR_HARDWARE | SHTDN_REASON_FLAG_PLANNED)) {
#if !KOVAN_MONITOR_EDITION
    MyReportError(GetLastError(), MSG_SHUTDOWN_REFUSED, "ExitWindowsEx(EWX_SHUTDOWN)");
#endif
  }
}

#if !KOVAN_MONITOR_EDITION
void CRecordedShutdown::ShutdownMachine() { MyReportEvent(EVENTLOG_WARNING_TYPE_, MSG_SHUTDOWN_SIMULATED); }
#endif

}  // namespace kovan
