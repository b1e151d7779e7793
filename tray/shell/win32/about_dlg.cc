/*
 * Sends a click on the logo to ShellExecute, which opens the maker's site; other commands go on to
 * CDialog.
 */
#include "tray/shell/win32/about_dlg.h"

#include <shellapi.h>

#include <string>

#include "resources/navlix-u/resource.h"
#include "tray/base/startup.h"
#include "tray/base/tray_messages.h"

namespace kovan::tray {

CAboutDlg::CAboutDlg(CWnd* pParent) : CDialog(IDD_ABOUTBOX, pParent) {}

BOOL CAboutDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == IDC_ABOUT_LOGO && HIWORD(wParam) == STN_CLICKED) {
    OpenMakerSite(m_hWnd);
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

void OpenMakerSite(HWND owner) {
  const INT_PTR result =
      reinterpret_cast<INT_PTR>(::ShellExecuteA(nullptr, "open", kMakerSite, nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute reports success with a value above 32. A result of 2, for example, is an error
  // code and goes to MyError as it is.
  if (result <= 32) {
    MyError(owner, static_cast<uint32_t>(result), MSG_FREE_TEXT, std::string("open ") + kMakerSite);
  }
}

}  // namespace kovan::tray
