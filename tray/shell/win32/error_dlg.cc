/*
 * Shows an error text with its picture and alarm, and lets an open dialog change in place.
 * OnInitDialog feeds the values stored by the constructor through Update, the same path later
 * changes take. Update sets the icon and the timer, then copies the strings to the controls; while
 * that timer runs, OnTimer sounds the tones.
 */
#include "tray/shell/win32/error_dlg.h"

#include "resources/navlix-u/resource.h"
#include "tray/afx/win32/afx_app.h"
#include "tray/base/tray_messages.h"

namespace kovan::tray {

namespace {
constexpr UINT_PTR kAlarmTimer = 1;
constexpr UINT kAlarmPeriodMs = 1000;
}  // namespace

CError::CError(CWnd* pParent) : CDialog(IDD_ERROR, pParent) {}

CError::CError(const std::string& text, bool show, bool alarm, CWnd* pParent)
    : CDialog(IDD_ERROR, pParent), m_bShow(show), m_bBeep(alarm), m_strMessage(text) {}

void CError::DoDataExchange(CDataExchange* pDX) {
  DDX_Control(pDX, IDC_ERROR_ICON, m_iconError);
  DDX_Text(pDX, IDC_ERROR_TITLE, m_strTitle);
  DDX_Text(pDX, IDC_ERROR_TEXT, m_strMessage);
}

BOOL CError::OnInitDialog() {
  CDialog::OnInitDialog();
  // The title has to be loaded before Update, whose UpdateData(FALSE) copies it to its control.
  MyIMsg(m_strTitle, MSG_ERROR_TITLE);
  Update(m_strMessage, m_bShow, m_bBeep);
  return TRUE;
}

void CError::Update(const std::string& text, bool show, bool alarm) {
  m_strMessage = text;
  m_bShow = show;
  m_bBeep = alarm;
  HICON icon = ::LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(show ? IDI_TRAY_ERROR : IDI_TRAY_NORMAL));
  if (icon != nullptr) m_iconError.SetIcon(icon);
  if (alarm) {
    // Setting a timer id that is already running replaces it, so repeated updates keep a single
    // timer.
    SetTimer(kAlarmTimer, kAlarmPeriodMs);
  } else {
    KillTimer(kAlarmTimer);
  }
  UpdateData(FALSE);
  ::MessageBeep(MB_OK);
  SetForegroundWindow();
  SetFocus();
}

void CError::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == kAlarmTimer) {
    ::Beep(1500, 75);
    ::Beep(2000, 75);
    ::Beep(2500, 75);
    ::Beep(2000, 75);
  }
  CDialog::OnTimer(nIDEvent);
}

}  // namespace kovan::tray
