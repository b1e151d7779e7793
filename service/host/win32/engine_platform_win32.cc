/*
 * Points the environment at objects that outlive it; the shutdown object is a function static,
 * made on the first call and shared by later ones.
 */
#include "service/host/win32/engine_platform_win32.h"

#include <windows.h>

#include "common/win32/clock_win32.h"
#include "service/engine/win32/shutdown_win32.h"
#if !KOVAN_MONITOR_EDITION
#include "service/mail/win32/winsock_network.h"
#endif

namespace kovan {

void UseWin32EnginePlatform(MonitorEnvironment& environment) {
  static CWin32Shutdown shutdown;
  environment.clock = &Win32Clock();
  environment.shutdown = &shutdown;
  environment.debugOutput = [](const char* line) { OutputDebugStringA(line); };
#if !KOVAN_MONITOR_EDITION
  // A mail sender set by the caller beforehand is kept, and mailPlatform is then left untouched.
  if (environment.mail == nullptr) environment.mailPlatform = Win32MailPlatform();
#endif
}

}  // namespace kovan
