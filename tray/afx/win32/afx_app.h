// The application object: instance initialisation, the message loop and the
// exit, as the framework runs them. The program defines one global object of
// a class derived from CWinApp and a WinMain that calls AfxWinMain.
#pragma once

#include <windows.h>

#include <string>

#include "tray/afx/win32/afx_wnd.h"

namespace kovan::tray {

class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // FALSE ends the program without a message loop (ExitInstance still runs).
  virtual BOOL InitInstance() { return TRUE; }
  // The process exit code; the default is the WM_QUIT code.
  virtual int ExitInstance() { return m_nQuitCode; }
  // The message loop; ends at WM_QUIT, which the main window's destruction posts.
  virtual int Run();

  HINSTANCE m_hInstance = nullptr;
  std::string m_strCmdLine;  // the command line without the program name
  int m_nCmdShow = SW_SHOWDEFAULT;
  CWnd* m_pMainWnd = nullptr;

 protected:
  int m_nQuitCode = 0;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
// Called by the main window when it is destroyed: ends the message loop.
void AfxMainWindowDestroyed(CWnd* pWnd);
// InitInstance, Run, ExitInstance; returns the exit code.
int AfxWinMain(HINSTANCE hInstance, LPSTR lpCmdLine, int nCmdShow);

}  // namespace kovan::tray
