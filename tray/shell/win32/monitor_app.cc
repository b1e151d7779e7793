#include "tray/shell/win32/monitor_app.h"

#include <commctrl.h>

#include "common/edition.h"
#include "common/win32/handles.h"
#include "resources/navlix-u/status/status_window_ids.h"
#include "tray/base/startup.h"
#include "tray/base/tray_messages.h"
#include "tray/base/win32/tray_reporting_win32.h"
#include "tray/shell/win32/main_wnd.h"

namespace kovan::tray {

namespace {
constexpr DWORD kCloseWaitMs = 180000;
}

CMonitorApp theApp;

// The manager edition shows the running copy (and closes it in close mode);
// the monitor edition's close mode only closes it, and its second start does
// not look for it at all.
BOOL CALLBACK CMonitorApp::FindRunningCopy(HWND hWnd, LPARAM lParam) {
  if (::GetPropA(hWnd, UNIQUENAME) == nullptr) return TRUE;
  if (!kMonitorEdition) {
    ::ShowWindow(hWnd, SW_SHOW);
    ::SetForegroundWindow(::GetLastActivePopup(hWnd));
  }
  if (lParam != 0) ::PostMessageA(hWnd, WM_CLOSE, 0, 0);
  return FALSE;
}

BOOL CMonitorApp::InitInstance() {
  std::string name;
  m_dwExitError = MyIMsgV(MSG_APPNAME, {}, &name);
  if (m_dwExitError != 0) {
    MyError(nullptr, m_dwExitError, MSG_BOOT_ERROR, "MyIMsg(MSG_APPNAME)");
    return FALSE;
  }
  DisplayName() = name;

  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const BOOL gotVersion = ::GetVersionExA(&version);
#pragma GCC diagnostic pop
  if (!gotVersion) {
    MyError(nullptr, ::GetLastError(), MSG_BOOT_ERROR, "GetVersionEx()");
    return FALSE;
  }
  if (!IsSupportedSystem(version.dwPlatformId, version.dwMajorVersion)) {
    MyMessageBox(nullptr, MSG_NOT_SUPPORTED_OS);
    return FALSE;
  }

  if (IsCloseMode(m_strCmdLine)) {
    const CHandleHolder mutex(::OpenMutexA(MUTEX_ALL_ACCESS, FALSE, UNIQUENAME));
    if (!mutex) return FALSE;
    ::EnumWindows(&CMonitorApp::FindRunningCopy, TRUE);
    // Until the running copy has ended and its ownership has lapsed.
    ::WaitForSingleObject(mutex.Get(), kCloseWaitMs);
    return FALSE;
  }

  // Held for the program's whole life; it lapses when the process ends.
  HANDLE mutex = ::CreateMutexA(nullptr, TRUE, UNIQUENAME);
  m_dwExitError = ::GetLastError();
  if (mutex == nullptr) {
    MyError(nullptr, m_dwExitError, MSG_BOOT_ERROR, "CreateMutex(UNIQUENAME)");
    return FALSE;
  }
  if (m_dwExitError == ERROR_ALREADY_EXISTS) {
    if (!kMonitorEdition) ::EnumWindows(&CMonitorApp::FindRunningCopy, FALSE);
    m_dwExitError = 0;
    return FALSE;
  }

  ::InitCommonControls();
  m_pMainWnd = &theWnd;
  if (!theWnd.Create(IDD_STATUS, nullptr)) {
    const DWORD error = ::GetLastError();
    m_pMainWnd = nullptr;
    MyError(nullptr, error, MSG_BOOT_ERROR, "theWnd.Create()");
    return FALSE;
  }
  return TRUE;
}

int CMonitorApp::ExitInstance() {
  const int code = CWinApp::ExitInstance();
  const int exitCode = m_dwExitError != 0 ? static_cast<int>(m_dwExitError) : code;
  // The link's worker may still be in its first wait for the service; if it
  // does not end, end the process before anything it uses is destroyed.
  if (!theWnd.link.Stop()) ::ExitProcess(static_cast<UINT>(exitCode));
  return exitCode;
}

}  // namespace kovan::tray

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow) {
  kovan::tray::InstallWin32TrayReporting();
  return kovan::tray::AfxWinMain(hInstance, lpCmdLine, nCmdShow);
}
