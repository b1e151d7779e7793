// CMainWnd: the tray program's main window. It is the status window
// (CReport) plus the notification-area icon, the tray menu, the service link
// and its WM_UPDATE / WM_ERROR handling, the error and About dialogs, the
// one-time report of enclosures gone since the last run, and the Active
// Repair buttons. Closing it ends the program.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "tray/afx/win32/afx_controls.h"
#include "tray/shell/active_repair.h"
#include "tray/shell/compose.h"
#include "tray/shell/link.h"
#include "tray/shell/status_link_adapter.h"
#include "tray/shell/win32/link_win32.h"
#include "tray/shell/win32/report_base.h"

namespace kovan::tray {

class CAboutDlg;
class CError;

inline constexpr UINT WM_TRAYNOTIFY = WM_USER + 1;  // 1025
inline constexpr UINT_PTR TIMER_BLINK = 2;

class CMainWnd : public CReport, private IActiveRepairWindow {
 public:
  CMainWnd();
  ~CMainWnd() override;

  // The link, for the status window and the settings dialog.
  CMonitorLink& Link() { return link; }

 private:
  CWin32LinkPipe m_linkPipe;
  CWin32LinkHost m_linkHost;

 public:
  CMonitorLink link;

 protected:
  status::IStatusLink& StatusLink() override { return m_statusLink; }

 private:
  CStatusLinkAdapter m_statusLink{link};

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  void OnDestroy() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnTimer(UINT_PTR nIDEvent) override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

 private:
  void AddTrayIcon();
  void ModifyTrayIcon();
  void OnTrayNotify(LPARAM lParam);
  void OnStatusCommand();
  void OnAbout();
  void OnExit();
  void OnBlink();
  void OnUpdate();
  void OnError();
  void CheckVanishedEnclosures(DWORD present);
  // IActiveRepairWindow: the Active Repair buttons' boxes and lock-out.
  bool ShowStep(const ActiveRepairStep& step) override;
  void LockButtons() override;

  NOTIFYICONDATAA m_tbIcon;
  CMenu m_menuTray;
  CAboutDlg* m_pAboutDlg = nullptr;
  CError* m_pErrorDlg = nullptr;
  CErrorComposition m_compose;
};

// The one main window.
extern CMainWnd theWnd;

}  // namespace kovan::tray
