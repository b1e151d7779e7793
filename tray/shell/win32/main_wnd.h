// CMainWnd: the tray program's main window. It is the status window
// (CReport) plus the notification-area icon, the tray menu, the service link
// and its WM_UPDATE / WM_ERROR handling, the error and About dialogs, the
// one-time report of enclosures gone since the last run, and (manager
// edition) the Active Repair buttons. Closing it ends the program.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "tray/afx/win32/afx_controls.h"
#if !KOVAN_MONITOR_EDITION
#include "tray/settings/win32/setting_sheet.h"
#include "tray/shell/active_repair.h"
#endif
#include "tray/link/link.h"
#include "tray/link/win32/link_win32.h"
#include "tray/shell/compose.h"
#include "tray/shell/status_link_adapter.h"
#include "tray/status/win32/status_window.h"

namespace kovan::tray {

class CAboutDlg;
class CError;
#if KOVAN_MONITOR_EDITION
class CSetting;
#endif

inline constexpr UINT WM_TRAYNOTIFY = WM_USER + 1;  // 1025
inline constexpr UINT_PTR TIMER_BLINK = 2;

class CMainWnd : public CReport
#if !KOVAN_MONITOR_EDITION
    ,
                 private IActiveRepairWindow
#endif
{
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

 private:
  // The link as the status window reads it.
  CStatusLinkAdapter m_statusLink{link};

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  void OnDestroy() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnTimer(UINT_PTR nIDEvent) override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  // The Setting... button: the settings sheet (the monitor edition: the
  // interval dialog).
  void OnSetting() override;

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
#if !KOVAN_MONITOR_EDITION
  // IActiveRepairWindow: the Active Repair buttons' boxes and lock-out.
  bool ShowStep(const ActiveRepairStep& step) override;
  void LockButtons() override;
#endif

  NOTIFYICONDATAA m_tbIcon;
  CMenu m_menuTray;
  CAboutDlg* m_pAboutDlg = nullptr;
  CError* m_pErrorDlg = nullptr;
#if KOVAN_MONITOR_EDITION
  CSetting* m_pSettingDlg = nullptr;  // the open interval dialog, or none
#endif
  CErrorComposition m_compose;
#if !KOVAN_MONITOR_EDITION
  CSettingSheet m_dlgSetting;
#endif
};

// The one main window.
extern CMainWnd theWnd;

}  // namespace kovan::tray
