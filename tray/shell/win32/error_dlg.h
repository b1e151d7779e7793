// CError: the error dialog (template 151). Shows the composed error text,
// the error or normal picture, and sounds the alarm (four tones once a
// second) while the alarm is on. The main window updates it in place and
// closes it by posting WM_CLOSE.
#pragma once

#include <string>

#include "tray/afx/win32/afx_controls.h"
#include "tray/afx/win32/afx_dialog.h"

namespace kovan::tray {

class CError : public CDialog {
 public:
  explicit CError(CWnd* pParent = nullptr);
  CError(const std::string& text, bool show, bool alarm, CWnd* pParent);

  // New text, picture and alarm; beeps once and comes to the front.
  void Update(const std::string& text, bool show, bool alarm);

  std::string m_strTitle;
  CStatic m_iconError;
  bool m_bShow = false;
  bool m_bBeep = false;
  std::string m_strMessage;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR nIDEvent) override;
};

}  // namespace kovan::tray
