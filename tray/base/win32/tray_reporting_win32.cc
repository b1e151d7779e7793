/*
 * Connects the tray program's boxes, message source and resource strings to the Windows API.
 */
#include "tray/base/win32/tray_reporting_win32.h"

#include <windows.h>

#include "common/win32/win32_reporting.h"

namespace kovan::tray {

uint32_t CWin32TrayBoxSink::Show(OwnerWindow owner, const std::string& text, const std::string& caption,
                                 uint32_t style) {
  ::SetLastError(0);
  if (::MessageBoxA(static_cast<HWND>(owner), text.c_str(), caption.c_str(), style) == 0) {
    // MessageBox returns 0 on failure. A last error of 0 is replaced, because 0 would tell the
    // caller that the box was answered.
    const DWORD error = ::GetLastError();
    return error != 0 ? error : ERROR_INVALID_PARAMETER;
  }
  return 0;
}

void InstallWin32TrayReporting() {
  // Static, because the installed reporting keeps their addresses after this function returns.
  static CWin32MessageSource messages;
  static CWin32TrayBoxSink boxes;
  SetTrayReporting({&messages, &boxes});
}

std::string LoadResourceString(unsigned id) {
  char buffer[512];
  const int n = ::LoadStringA(::GetModuleHandleA(nullptr), id, buffer, sizeof(buffer));
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace kovan::tray
