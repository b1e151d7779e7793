// The settings dialog's pages over our class layer: each a child dialog
// without frame or caption, created by the settings dialog (setting_sheet.h)
// on its tab control. They show the values the portable page logic gives
// (tray/settings/setting_pages.h) and hand the controls' states back to it.
#pragma once

#include <windows.h>

#include <array>
#include <string>

#include "common/records.h"
#include "tray/afx/win32/afx_controls.h"
#include "tray/afx/win32/afx_dialog.h"
#include "tray/settings/mail_settings.h"
#include "tray/settings/setting_pages.h"

namespace kovan::tray {

// The program's string table.
class CResourceStrings : public settings::IStringTable {
 public:
  std::string String(unsigned id) const override;
};

// The system's ANSI code page (IsDBCSLeadByte, CharNext).
class CSystemCodePage : public settings::ICodePage {
 public:
  bool IsLeadByte(uint8_t byte) const override;
  size_t Next(std::string_view text, size_t at) const override;
};

// A tab page: a child dialog of the settings dialog. Enter and Escape inside
// it are the settings dialog's business, never the page's: an OK or Cancel
// command that reaches the page itself is ignored there, and the page stays
// shown on its tab.
class CSettingPage : public CDialog {
 public:
  using CDialog::CDialog;

 protected:
  void OnOK() override {}
  void OnCancel() override {}
};

// Template 144.
class CIntervalPage : public CSettingPage {
 public:
  CIntervalPage();
  int32_t m_nInterval = 5;  // whole seconds
  std::string IntervalText() const;
  void SelectIntervalText() const;

 protected:
  BOOL OnInitDialog() override;
  CEdit m_editInterval;
};

// Template 160.
class CSchedulePage : public CSettingPage {
 public:
  CSchedulePage();
  SCHEDULEINFO m_Schedule{};
  settings::ScheduleControls State() const;

 protected:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  void EnableScheduleControls(bool enable) const;
  CComboBox m_comboHour;
  CComboBox m_comboMinute;
};

// Template 162.
class CShutdownPage : public CSettingPage {
 public:
  CShutdownPage();
  uint32_t m_dwShutdown = 0;
  bool Ticked() const;

 protected:
  BOOL OnInitDialog() override;
};

// Template 133: the mail settings, edited on a copy.
class CMailSettingDlg : public CDialog, private settings::IMailDialogView {
 public:
  explicit CMailSettingDlg(CWnd* pParent = nullptr);
  SETTINGINFO m_Setting{};

 protected:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnOK() override;
  // Cancel gives the copy back as the dialog found it: the check boxes and
  // the fields a refused OK had already taken are undone.
  void OnCancel() override;

 private:
  void ApplyEnabling() const;
  SETTINGINFO m_Opened{};  // the copy when the dialog opened
  // IMailDialogView
  std::string FieldText(int control) override;
  bool Show(const settings::MailPrompt& prompt) override;
};

// Template 130: the mail state and recipient, and the "Setting Mail" button.
class CMailPage : public CSettingPage {
 public:
  CMailPage();
  void SetMailSetting(const SETTINGINFO& setting);
  const SETTINGINFO& GetMailSetting() const { return m_dlgMailSetting.m_Setting; }

 protected:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  void ShowTexts(uint8_t mailOn, const std::string& recipient) const;
  std::string m_strMailTo;  // the recipient text, at most 255 characters
  uint8_t m_byEnableMail = 0;
  CMailSettingDlg m_dlgMailSetting;
};

}  // namespace kovan::tray
