// The main window's base class, the status window CReport. Until the status
// window is in the tree, a minimal one stands in: the dialog, its tooltip
// text and the request buttons, without tree or detail pane.
#pragma once

#if __has_include("tray/status/win32/report.h")
#include "tray/status/win32/report.h"
#else

#include <string>

#include "tray/shell/link.h"
#include "tray/shell/tray_messages.h"
#include "tray/shell/win32/afx_dialog.h"

namespace kovan::tray {

class CReport : public CDialog {
 public:
  CReport() : CDialog(102) {}
  // Refreshes the window from the link's copies and builds m_strTip.
  virtual bool UpdateStatus();
  void EnableButtons(bool enable);

  std::string m_strTip;  // tooltip text of the tray icon

 protected:
  // The link the window shows.
  virtual CMonitorLink& Link() = 0;
  void OnOK() override { Link().RequestRefresh(); }
  void OnCancel() override {
    if (IsWindowVisible()) ShowWindow(SW_HIDE);
  }
};

inline bool CReport::UpdateStatus() {
  m_strTip = DisplayName();
  CLinkLock lock(Link());
  if (Link().GetLastErrorCode() != 0) {
    m_strTip += "\n" + Link().GetErrorText();
  } else {
    for (size_t i = 0; i < Link().GetRecordCount(); ++i) m_strTip += "\n - NAVLIX";
  }
  return true;
}

inline void CReport::EnableButtons(bool enable) {
  for (int id : {1, 1010, 1020}) ::EnableWindow(GetDlgItem(id), enable);
}

}  // namespace kovan::tray

#endif
