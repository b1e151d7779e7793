// CReport: the status window (dialog 102), a modeless dialog that is the tray
// program's main window through CMainWnd. It owns the controls and applies
// the portable status logic to them: the enclosure tree, the detail pane,
// the tooltip text and the request buttons' lock-out.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <string>

#include "tray/afx/win32/afx_controls.h"
#include "tray/afx/win32/afx_dialog.h"
#include "tray/status/button_lockout.h"
#include "tray/status/detail_pane.h"
#include "tray/status/item_key.h"
#include "tray/status/status_link.h"
#include "tray/status/status_tree.h"

namespace kovan::tray {

class CReport : public CDialog, protected status::IStatusHost {
 public:
  // The derived window owns the link and passes it here before it is
  // constructed: the window keeps the reference and reads through it only
  // once it runs.
  explicit CReport(status::IStatusLink& link);
  ~CReport() override;

  // The status refresh (WM_UPDATE and whenever the window is shown). False
  // when a tree operation failed: reported, and WM_CLOSE posted.
  bool UpdateStatus();
  // The request buttons' lock-out; false starts it, true ends it.
  void EnableButtons(bool enable);

  // Tooltip text built by the last refresh; the tray window copies it.
  std::string m_strTip;

 protected:
  // The Setting... button (IDC_SETTING).
  virtual void OnSetting() {}
  // The interval line (message 151) for an interval in milliseconds.
  void ShowInterval(uint32_t milliseconds);

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnOK() override;      // Refresh, also the Enter key
  void OnCancel() override;  // Escape: hide
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  void OnTimer(UINT_PTR nIDEvent) override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

  // IStatusHost
  void ReportError(uint32_t error, uint32_t id, const std::string& insert) override;
  void PostClose() override;

  void OnBuzzerOff();
  void OnLogo();

  CStatic m_staticTitle;
  std::array<CStatic, 12> m_staticRows;  // labels of rows 0-5, then their values
  CStatic m_staticError;
  CStatic m_staticInterval;
  CProgressCtrl m_progress;
  CButton m_buttonRefresh;
  CButton m_buttonBuzzerOff;
#if !KOVAN_MONITOR_EDITION
  CButton m_buttonActiveRepairStart;
  CButton m_buttonActiveRepairStop;
#endif
  CTreeCtrl m_treeCtrl;
  CImageList m_imageList;
  std::array<int, status::kImageKinds> m_nImage{};

 private:
  class CTexts;
  class CTree;
  class CPane;
  class CLockout;

  status::IStatusLink& m_link;
  std::unique_ptr<CTexts> m_texts;
  std::unique_ptr<CTree> m_tree;
  std::unique_ptr<CPane> m_pane;
  std::unique_ptr<CLockout> m_lockoutControls;
  status::CDetailPane m_detail;
  status::CStatusTree m_status;
  status::CButtonLockout m_lockout;
};

}  // namespace kovan::tray
