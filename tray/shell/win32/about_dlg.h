// CAboutDlg: the program's name and version (template 100); a click on the
// logo opens the maker's web site.
#pragma once

#include "tray/afx/win32/afx_dialog.h"

namespace kovan::tray {

class CAboutDlg : public CDialog {
 public:
  explicit CAboutDlg(CWnd* pParent = nullptr);

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};

// Opens the maker's site in the default browser; a failure is shown with
// MSG_FREE_TEXT, owned by owner.
void OpenMakerSite(HWND owner);

}  // namespace kovan::tray
