// CMonitorApp: the tray program's start-up (display name, system check,
// close mode "-c", one copy per machine, the hidden main window) and exit.
#pragma once

#include <windows.h>

#include "tray/afx/win32/afx_app.h"

namespace kovan::tray {

class CMonitorApp : public CWinApp {
 public:
  BOOL InitInstance() override;
  int ExitInstance() override;

  DWORD m_dwExitError = 0;  // becomes the exit code when not 0

 private:
  static BOOL CALLBACK FindRunningCopy(HWND hWnd, LPARAM lParam);
};

extern CMonitorApp theApp;

}  // namespace kovan::tray
