/*
 * Runs the window behind the tray icon: creation loads the tray menu and starts the link, and from
 * then on messages drive the icon, the tooltip and the dialogs. WM_UPDATE refreshes the status and
 * the tooltip; WM_ERROR composes the error text and chooses icon, blinking and error dialog from
 * the flags in m_compose. Dialogs run modally inside a handler, so more messages arrive while one
 * is open, and the dialog pointers tell the nested handlers about it. Link settings and records
 * are copied under CLinkLock, which is released before a dialog opens.
 */
#include "tray/shell/win32/main_wnd.h"

#include <cstring>
#include <new>

#include "common/edition.h"
#include "common/win32/handles.h"
#if KOVAN_MONITOR_EDITION
#include "tray/settings/win32/setting_dlg.h"
#endif
#include "resources/navlix-u/resource.h"
#include "resources/navlix-u/status/status_window_ids.h"
#include "tray/afx/win32/afx_app.h"
#include "tray/base/tray_messages.h"
#include "tray/base/win32/tray_reporting_win32.h"
#include "tray/shell/tray_tip.h"
#include "tray/shell/win32/about_dlg.h"
#include "tray/shell/win32/error_dlg.h"
#include "tray/status/status_texts.h"

namespace kovan::tray {

namespace {

UINT g_uTaskbarCreated = 0;  // the registered "TaskbarCreated" message
bool g_bFirstUpdate = true;  // the vanished-enclosure check is still to run
bool g_bBlinkPhase = true;   // next blink step shows the normal picture

constexpr UINT kTrayFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;  // 0x17

// Adapts the system's BOOL function to the plain bool function pointer that TrayTipText takes.
bool IsLeadByte(unsigned char c) { return ::IsDBCSLeadByte(c) != FALSE; }

// The tooltip field of the icon data, filled with the cut text.
void SetTip(NOTIFYICONDATAA& icon, const std::string& text) {
  // The cut leaves at most 127 bytes for the 128-byte field, so clearing it first guarantees a
  // terminator and removes the tail of a longer earlier text.
  const std::string tip = TrayTipText(text, &IsLeadByte);
  std::memset(icon.szTip, 0, sizeof(icon.szTip));
  std::memcpy(icon.szTip, tip.data(), tip.size());
}

HICON LoadProgramIcon(UINT id) { return ::LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(id)); }

}  // namespace

CMainWnd theWnd;

CMainWnd::CMainWnd() : CReport(m_statusLink), link(m_linkPipe, m_linkHost) {
  std::memset(&m_tbIcon, 0, sizeof(m_tbIcon));
  // The version-2 layout (with the balloon fields), as every shell since
  // Windows 2000 reads it.
  m_tbIcon.cbSize = NOTIFYICONDATAA_V2_SIZE;
}

CMainWnd::~CMainWnd() = default;

// Returns 0, or -1 to give up the creation. The steps after the base call leave their error code
// in m_dwCreateError.
int CMainWnd::OnCreate() {
  if (CReport::OnCreate() == -1) return -1;
  g_uTaskbarCreated = ::RegisterWindowMessageA("TaskbarCreated");
  if (!m_menuTray.LoadMenu(IDR_TRAYMENU)) {
    m_dwCreateError = ::GetLastError();
    MyError(m_hWnd, m_dwCreateError, MSG_BOOT_ERROR, "LoadMenu()");
    return -1;
  }
  uint32_t error = 0;
  if (!link.Start(m_hWnd, &error)) {
    m_dwCreateError = error;
    return -1;
  }
  // Set last, so a window that carries this property has passed all the earlier steps. OnDestroy
  // removes it again.
  if (!::SetPropA(m_hWnd, UNIQUENAME, m_hWnd)) {
    m_dwCreateError = ::GetLastError();
    MyError(m_hWnd, m_dwCreateError, MSG_BOOT_ERROR, "SetProp(UNIQUENAME)");
    return -1;
  }
  return 0;
}

BOOL CMainWnd::OnInitDialog() {
  CReport::OnInitDialog();
  HICON icon = LoadProgramIcon(IDI_APP);
  if (icon == nullptr) {
    MyError(m_hWnd, ::GetLastError(), MSG_INIT_DISPLAY_ERROR, "LoadIcon()");
    // Posted rather than destroyed here, so that the window is not torn down in the middle of its
    // own initialisation.
    PostMessage(WM_CLOSE);
    return TRUE;
  }
  SetIcon(icon, TRUE);
  SetIcon(icon, FALSE);
  // With FALSE, Windows gives this window its own copy of the system menu, so the added item does
  // not show up in other windows.
  HMENU sysMenu = GetSystemMenu(FALSE);
  if (sysMenu != nullptr) {
    std::string text;
    MyIMsg(text, MSG_ABOUT_MENU);
    if (!text.empty()) {
      ::AppendMenuA(sysMenu, MF_SEPARATOR, 0, nullptr);
      ::AppendMenuA(sysMenu, MF_STRING, IDM_ABOUTBOX, text.c_str());
    }
  }
  return TRUE;
}

void CMainWnd::OnDestroy() {
  link.SignalStop();
  ::RemovePropA(m_hWnd, UNIQUENAME);
  CReport::OnDestroy();
  // The shell finds the icon by hWnd and uID. A null hWnd means AddTrayIcon has not run, so there
  // is nothing to delete.
  if (m_tbIcon.hWnd != nullptr) ::Shell_NotifyIconA(NIM_DELETE, &m_tbIcon);
}

void CMainWnd::AddTrayIcon() {
  // Also marks that the icon has been asked for: OnUpdate and OnError add it only while this is
  // null. It stays set when all attempts fail, so after that only "TaskbarCreated" leads to
  // another add.
  m_tbIcon.hWnd = m_hWnd;
  m_tbIcon.uID = 0;
  m_tbIcon.uFlags = kTrayFlags;
  m_tbIcon.uCallbackMessage = WM_TRAYNOTIFY;
  m_tbIcon.hIcon = LoadProgramIcon(m_compose.m_bSevere ? IDI_TRAY_ERROR : IDI_TRAY_NORMAL);
  // The display name until the first refresh has built the tooltip; after a
  // shell restart the icon comes back with the tooltip it had.
  SetTip(m_tbIcon, m_strTip.empty() ? DisplayName() : m_strTip);
  if (::Shell_NotifyIconA(NIM_ADD, &m_tbIcon)) return;
  // The shell may still be starting and time out; an add that reported a
  // time-out may have worked, so try a modify first.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // Reads the error of the NIM_ADD that failed just before, either above the loop or at the end
    // of the previous round, so no other call may come between. Zero and a time-out are retried;
    // other errors close the window. Each round sleeps a second on the window's thread, so ten
    // rounds hold up its messages for at least ten seconds.
    const DWORD error = ::GetLastError();
    if (error != 0 && error != ERROR_TIMEOUT) {
      MyError(m_hWnd, error, MSG_BOOT_ERROR, "m_tbIcon.Add()");
      PostMessage(WM_CLOSE);
      return;
    }
    ::Sleep(1000);
    if (::Shell_NotifyIconA(NIM_MODIFY, &m_tbIcon)) return;
    if (::Shell_NotifyIconA(NIM_ADD, &m_tbIcon)) return;
  }
  // After ten attempts the window carries on without an icon until the next
  // "TaskbarCreated".
}

void CMainWnd::ModifyTrayIcon() {
  // Sends the whole of m_tbIcon, so a change made before the icon exists, or one the shell
  // refused, is not lost: it goes out with the next successful modify.
  if (m_tbIcon.hWnd != nullptr) ::Shell_NotifyIconA(NIM_MODIFY, &m_tbIcon);
}

bool CMainWnd::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (msg == WM_TRAYNOTIFY) {
    OnTrayNotify(lParam);
    return true;
  }
  // The id is known only at run time, so it cannot be a case label below. The zero test matters
  // because message 0 is WM_NULL, which OnTrayNotify posts: if the registration had failed, each
  // use of the menu would add the icon again.
  if (g_uTaskbarCreated != 0 && msg == g_uTaskbarCreated) {
    AddTrayIcon();
    return true;
  }
#if KOVAN_MONITOR_EDITION
  // The interval dialog stays in front of the status window.
  if (m_pSettingDlg != nullptr && (msg == WM_SETFOCUS || (msg == WM_ACTIVATE && (LOWORD(wParam) == WA_ACTIVE ||
                                                                                 LOWORD(wParam) == WA_CLICKACTIVE)))) {
    m_pSettingDlg->SetForegroundWindow();
  }
#endif
  switch (msg) {
    case WM_UPDATE:
      OnUpdate();
      return true;
    case WM_ERROR:
      OnError();
      return true;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of a system command itself, so they are masked off before
      // comparing: 0xF063 & 0xFFF0 gives 0xF060, which is SC_CLOSE.
      if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
        // Posting lets the system menu finish before the modal dialog starts, and shares the
        // OnCommand case with the tray menu.
        PostMessage(WM_COMMAND, IDM_ABOUTBOX);
        return true;
      }
      // Closing from the title bar only hides the window, and the program stays in the tray. The
      // tray's exit item and a WM_CLOSE message, which the failure paths post, destroy it.
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        if (IsWindowVisible()) ShowWindow(SW_HIDE);
        return true;
      }
      return false;
    case WM_CLOSE:
      if (DestroyWindow()) return true;
      MyError(m_hWnd, ::GetLastError(), MSG_MONITOR_ERROR, "DestroyWindow()");
      return false;
    default:
      return CReport::OnMessage(msg, wParam, lParam, pResult);
  }
}

BOOL CMainWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  // Menu items arrive with code 0, buttons with BN_CLICKED (also 0).
  if (HIWORD(wParam) == 0) {
    switch (id) {
      case ID_TRAY_STATUS:
        OnStatusCommand();
        return TRUE;
      case ID_TRAY_BUZZER_OFF:
        link.RequestBuzzerOff();
        return TRUE;
      case IDM_ABOUTBOX:
        OnAbout();
        return TRUE;
      case ID_TRAY_EXIT:
        OnExit();
        return TRUE;
#if !KOVAN_MONITOR_EDITION
      case IDC_ACTRPR_START:
        OnActiveRepairButton(true, link, *this);
        return TRUE;
      case IDC_ACTRPR_STOP:
        OnActiveRepairButton(false, link, *this);
        return TRUE;
#endif
      default:
        break;
    }
  }
  return CReport::OnCommand(wParam, lParam);
}

void CMainWnd::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == TIMER_BLINK) {
    OnBlink();
    return;
  }
  CReport::OnTimer(nIDEvent);
}

void CMainWnd::OnTrayNotify(LPARAM lParam) {
  // For this icon lParam holds the mouse message itself. Acting on button-up gives one reaction
  // per click.
  const UINT mouse = static_cast<UINT>(lParam);
  if (mouse != WM_LBUTTONUP && mouse != WM_RBUTTONUP) return;
  // The error dialog is preferred because OnError makes the about box its parent when both are
  // open, so the error dialog is the one that can take input.
  if (m_pErrorDlg != nullptr || m_pAboutDlg != nullptr) {
    CDialog* open = m_pErrorDlg != nullptr ? static_cast<CDialog*>(m_pErrorDlg) : static_cast<CDialog*>(m_pAboutDlg);
    open->SetForegroundWindow();
    ::MessageBeep(MB_OK);
    return;
  }
  if (IsWindowVisible()) {
    ::MessageBeep(MB_OK);
    SetForegroundWindow();
    return;
  }
  if (mouse == WM_LBUTTONUP) {
    ShowWindow(SW_SHOW);
    SetForegroundWindow();
    return;
  }
  // The menu's owner must be in the foreground, otherwise the menu stays open after a click
  // elsewhere. The chosen item arrives in OnCommand as WM_COMMAND.
  SetForegroundWindow();
  POINT pt{};
  ::GetCursorPos(&pt);
  HMENU popup = m_menuTray.GetSubMenu(0);
  if (popup == nullptr) {
    MyError(m_hWnd, ::GetLastError(), MSG_MONITOR_ERROR, "GetSubMenu()");
  } else {
    ::TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_LEFTBUTTON, pt.x, pt.y, 0, m_hWnd, nullptr);
  }
  // Lets the menu close when the operator clicks elsewhere.
  PostMessage(WM_NULL);
}

void CMainWnd::OnStatusCommand() {
  if (IsWindowVisible()) {
    ::MessageBeep(MB_OK);
  } else {
    ShowWindow(SW_SHOW);
  }
  SetForegroundWindow();
}

#if !KOVAN_MONITOR_EDITION
void CMainWnd::OnSetting() {
  {
    // The lock covers only the copying. Held during DoModal, it would block the link's other users
    // for as long as the operator takes.
    CLinkLock lock(link);
    m_dlgSetting.SetInterval(link.Interval);
    SETTINGINFO setting;
    link.GetMailSetting(&setting);
    m_dlgSetting.SetMailSetting(setting);
    SCHEDULEINFO schedule;
    link.GetSchedule(&schedule);
    m_dlgSetting.SetSchedule(schedule);
    m_dlgSetting.SetShutdown(link.GetShutdown());
  }
  if (m_dlgSetting.DoModal(this) == IDOK) {
    uint32_t interval = 0;
    {
      // All values are stored before RequestSetting and under the same lock, so nobody who takes
      // the lock sees a half-changed set.
      CLinkLock lock(link);
      link.Interval = m_dlgSetting.GetInterval();
      link.SetMailSetting(m_dlgSetting.GetMailSetting());
      link.SetSchedule(m_dlgSetting.GetSchedule());
      link.SetShutdown(m_dlgSetting.GetShutdown());
      link.RequestSetting();
      interval = link.Interval;
    }
    ShowInterval(interval);
  }
  // The window may have been destroyed while the dialog ran its own message loop.
  if (IsWindow() && IsWindowVisible()) SetForegroundWindow();
}
#endif

void CMainWnd::OnAbout() {
  if (m_pAboutDlg != nullptr || m_pErrorDlg != nullptr) return;
  // The nothrow form returns null on failure, which the check below relies on. While DoModal runs,
  // the pointer keeps a second about box from opening and tells OnError which window to use as
  // parent.
  m_pAboutDlg = new (std::nothrow) CAboutDlg(this);
  if (m_pAboutDlg == nullptr) {
    MyError(m_hWnd, ERROR_NOT_ENOUGH_MEMORY, MSG_MONITOR_ERROR, "new CAboutDlg");
    PostMessage(WM_CLOSE);
    return;
  }
  m_pAboutDlg->DoModal();
  delete m_pAboutDlg;
  m_pAboutDlg = nullptr;
}

#if KOVAN_MONITOR_EDITION
void CMainWnd::OnSetting() {
  if (m_pSettingDlg != nullptr) return;
  m_pSettingDlg = new (std::nothrow) CSetting(this);
  if (m_pSettingDlg == nullptr) {
    MyError(m_hWnd, ERROR_NOT_ENOUGH_MEMORY, MSG_MONITOR_ERROR, "new CSetting");
    PostMessage(WM_CLOSE);
    return;
  }
  {
    CLinkLock lock(link);
    // The dialog works in seconds and the link in milliseconds: 60000 is shown as 60 and stored
    // back as 60 * 1000. A fraction of a second is dropped, so 1500 becomes 1.
    m_pSettingDlg->m_nInterval = link.Interval / 1000;
  }
  if (m_pSettingDlg->DoModal() == IDOK) {
    const uint32_t seconds = m_pSettingDlg->m_nInterval;
    {
      CLinkLock lock(link);
      link.Interval = seconds * 1000;
      link.RequestSetting();
    }
    ShowInterval(seconds * 1000);
  }
  delete m_pSettingDlg;
  m_pSettingDlg = nullptr;
  if (IsWindowVisible()) SetForegroundWindow();
}
#endif

void CMainWnd::OnExit() {
  if (!DestroyWindow()) MyError(m_hWnd, ::GetLastError(), MSG_MONITOR_ERROR, "DestroyWindow()");
}

void CMainWnd::OnBlink() {
  // One step per timer tick, so with the 1000 ms timer a full normal-error cycle takes two
  // seconds. The phase is not reset between runs; a new run goes on from where the last one
  // stopped.
  m_tbIcon.hIcon = LoadProgramIcon(g_bBlinkPhase ? IDI_TRAY_NORMAL : IDI_TRAY_ERROR);
  g_bBlinkPhase = !g_bBlinkPhase;
  ModifyTrayIcon();
}

void CMainWnd::OnUpdate() {
  if (g_bFirstUpdate) {
    bool check = false;
    DWORD present = 0;
    {
      CLinkLock lock(link);
      // The check waits for an update without an error and with a nonzero ID; until then each
      // update tries again. The flag is cleared before the check, whose message boxes let further
      // WM_UPDATE messages in, so it cannot start twice.
      if (link.GetLastErrorCode() == 0 && link.GetID() != 0) {
        g_bFirstUpdate = false;
        check = true;
        for (size_t i = 0; i < link.GetRecordCount(); ++i) {
          const KOVANINFO* record = link.GetRecord(i);
          // One bit per drive number: drive 3 sets 0x8. The remainder keeps the shift within the
          // 32 bits.
          if (record != nullptr) present |= 1u << (record->byDrive % 32);
        }
      }
    }
    if (check) CheckVanishedEnclosures(present);
  }
  if (m_tbIcon.hWnd == nullptr) AddTrayIcon();
  UpdateStatus();
  // Compares the cut text, not the full one: a 200-byte tooltip would never equal the 127 bytes
  // stored and would cause a modify on every update.
  if (TrayTipText(m_strTip, &IsLeadByte) != m_tbIcon.szTip) {
    SetTip(m_tbIcon, m_strTip);
    ModifyTrayIcon();
  }
}

// Reports the drives whose bit is set in the registry value "Device" but not in present. With
// Device 0x0D (drives 0, 2 and 3) and present 0x05, only drive 3 gets a line. Drives 0 to 9 are
// looked at, and all lines go into one message box.
void CMainWnd::CheckVanishedEnclosures(DWORD present) {
  CKeyHolder key;
  LONG result = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRegistryKey, 0, KEY_QUERY_VALUE, key.Put());
  if (result != ERROR_SUCCESS) {
    MyError(m_hWnd, static_cast<uint32_t>(result), MSG_MONITOR_ERROR, "RegOpenKeyEx()");
    return;
  }
  DWORD device = 0;
  DWORD size = sizeof(device);
  result = ::RegQueryValueExA(key.Get(), "Device", nullptr, nullptr, reinterpret_cast<BYTE*>(&device), &size);
  if (result == ERROR_FILE_NOT_FOUND) {
    // The service has not stopped since it was installed: no drives recorded.
  } else if (result != ERROR_SUCCESS || size != sizeof(device)) {
    // A value shorter than a DWORD is read with success and only its size gives it away, so it
    // needs an error code of its own. A longer one already fails with ERROR_MORE_DATA.
    MyError(m_hWnd, result != ERROR_SUCCESS ? static_cast<uint32_t>(result) : ERROR_INVALID_DATA, MSG_MONITOR_ERROR,
            "RegQueryValueEx()");
  } else {
    std::string text;
    for (int drive = 0; drive < 10; ++drive) {
      const DWORD bit = 1u << drive;
      if ((device & bit) != 0 && (present & bit) == 0) {
        std::string line;
        MyIMsg(line, MSG_UNINSTALLED, drive);
        text += line;
      }
    }
    if (!text.empty()) {
      ::MessageBoxA(m_hWnd, text.c_str(), DisplayName().c_str(), MB_ICONEXCLAMATION | MB_SETFOREGROUND | MB_TOPMOST);
    }
  }
}

void CMainWnd::OnError() {
  if (m_tbIcon.hWnd == nullptr) AddTrayIcon();
  std::string text;
  m_compose.ComposeErrorText(link, text);
  // Stops a running blink first, otherwise its next tick would replace the steady icon set below.
  // The blink branch starts the timer anew and leaves the icon alone until the first tick.
  KillTimer(TIMER_BLINK);
  if (m_compose.m_bSevere) {
    m_tbIcon.hIcon = LoadProgramIcon(IDI_TRAY_ERROR);
    ModifyTrayIcon();
  } else if (m_compose.m_bBlink) {
    if (SetTimer(TIMER_BLINK, 1000) == 0) {
      MyError(m_hWnd, ::GetLastError(), MSG_MONITOR_ERROR, "SetTimer()");
      PostMessage(WM_CLOSE);
      return;
    }
  } else {
    m_tbIcon.hIcon = LoadProgramIcon(IDI_TRAY_NORMAL);
    ModifyTrayIcon();
  }

  if (m_compose.m_bShowError) {
    if (m_pErrorDlg != nullptr) {
      m_pErrorDlg->Update(text, m_compose.m_bShowError, m_compose.m_bAlarm);
    } else if (m_compose.m_bChanged) {
      // An open dialog is updated in place. A new one needs m_bChanged as well, so without a
      // change a dialog the operator has closed does not come back.
      if (!IsWindowVisible()) ShowWindow(SW_SHOW);
      CWnd* parent = m_pAboutDlg != nullptr ? static_cast<CWnd*>(m_pAboutDlg) : static_cast<CWnd*>(this);
      m_pErrorDlg = new (std::nothrow) CError(text, m_compose.m_bShowError, m_compose.m_bAlarm, parent);
      if (m_pErrorDlg == nullptr) {
        MyError(m_hWnd, ERROR_NOT_ENOUGH_MEMORY, MSG_MONITOR_ERROR, "new CError");
        PostMessage(WM_CLOSE);
        return;
      }
      // Runs a message loop until the dialog closes, so later WM_ERROR messages enter OnError
      // again and find m_pErrorDlg set. Those nested calls may update or close the dialog but must
      // not delete it; that is left to this call.
      m_pErrorDlg->DoModal();
      delete m_pErrorDlg;
      m_pErrorDlg = nullptr;
      // m_hWnd is null if the window was destroyed while the dialog was open.
      if (m_hWnd != nullptr && !IsWindowVisible()) {
        if (m_pAboutDlg != nullptr) {
          m_pAboutDlg->SetForegroundWindow();
        } else {
          SetForegroundWindow();
        }
      }
    }
  }
  // Reached with a dialog only in a nested call. Posting WM_CLOSE ends the DoModal of the outer
  // call, which then deletes the object.
  if (!m_compose.m_bShowError && m_pErrorDlg != nullptr) {
    if (!m_pErrorDlg->PostMessage(WM_CLOSE)) {
      MyError(m_hWnd, ::GetLastError(), MSG_MONITOR_ERROR, "m_pErrorDlg->Close()");
      PostMessage(WM_CLOSE);
    }
  }
}

#if !KOVAN_MONITOR_EDITION
bool CMainWnd::ShowStep(const ActiveRepairStep& step) {
  std::string text;
  if (step.kind == ActiveRepairStep::kNoEnclosure) {
    MyIMsg(text, MSG_NO_CONTROLLER_DETECTED);
  } else {
    text = LoadResourceString(step.textId);
  }
  const UINT type = step.kind == ActiveRepairStep::kAsk ? MB_YESNO | MB_ICONQUESTION : MB_OK | MB_ICONINFORMATION;
  // True only for a question answered with yes: the other kinds have just an OK button, which
  // returns IDOK.
  return MessageBox(text, LoadResourceString(step.captionId), type) == IDYES;
}

void CMainWnd::LockButtons() { EnableButtons(false); }
#endif

}  // namespace kovan::tray
