/*
 * Registers the application object and takes it from start to exit code. AfxWinMain stores the
 * start parameters and calls InitInstance, then goes on to Run or, on refusal, straight to
 * ExitInstance. Destroying the main window posts the quit message that ends Run.
 */
#include "tray/afx/win32/afx_app.h"

#include "tray/afx/win32/afx_dialog.h"

namespace kovan::tray {

namespace {
// Set by the constructor, so the object must exist before AfxWinMain, which otherwise returns -1.
CWinApp* g_pApp = nullptr;
}

CWinApp::CWinApp() { g_pApp = this; }

CWinApp::~CWinApp() {
  if (g_pApp == this) g_pApp = nullptr;
}

int CWinApp::Run() {
  MSG msg;
  for (;;) {
    const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      m_nQuitCode = static_cast<int>(msg.wParam);
      break;
    }
    if (got == -1) {
      // Only an invalid argument makes GetMessage fail; end as the loop would.
      m_nQuitCode = -1;
      break;
    }
    // A message handled here must not be dispatched again.
    if (CDialog::PreTranslateDialogMessage(&msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  return ExitInstance();
}

CWinApp* AfxGetApp() { return g_pApp; }

HINSTANCE AfxGetInstanceHandle() {
  if (g_pApp != nullptr && g_pApp->m_hInstance != nullptr) return g_pApp->m_hInstance;
  return ::GetModuleHandleA(nullptr);
}

void AfxMainWindowDestroyed(CWnd* pWnd) {
  // Only the main window may end the loop; other windows pass through without effect.
  if (g_pApp == nullptr || g_pApp->m_pMainWnd != pWnd) return;
  g_pApp->m_pMainWnd = nullptr;
  ::PostQuitMessage(0);
}

int AfxWinMain(HINSTANCE hInstance, LPSTR lpCmdLine, int nCmdShow) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return -1;
  try {
    app->m_hInstance = hInstance;
    app->m_strCmdLine = lpCmdLine != nullptr ? lpCmdLine : "";
    app->m_nCmdShow = nCmdShow;
    if (!app->InitInstance()) {
      if (app->m_pMainWnd != nullptr && app->m_pMainWnd->GetSafeHwnd() != nullptr) app->m_pMainWnd->DestroyWindow();
      return app->ExitInstance();
    }
    return app->Run();
  } catch (...) {
    return -1;
  }
}

}  // namespace kovan::tray
