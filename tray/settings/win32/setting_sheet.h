// CSettingSheet: the settings dialog (template 152), a modal dialog with a
// tab control (1000) and four pages, working on copies of the link's
// interval, mail settings, Active Repair schedule and temperature switch.
// OK reads the pages back through the portable checks; Cancel reads nothing.
// Enter inside a page does not end the dialog.
#pragma once

#include <windows.h>

#include "tray/afx/win32/afx_controls.h"
#include "tray/afx/win32/afx_dialog.h"
#include "tray/settings/setting_pages.h"
#include "tray/settings/win32/setting_pages_win32.h"

namespace kovan::tray {

class CSettingSheet : public CDialog, private settings::ISettingSheetView {
 public:
  CSettingSheet();

  // Runs the dialog modally, owned by owner (the status window).
  INT_PTR DoModal(CWnd* owner);

  void SetInterval(uint32_t milliseconds) { m_pageInterval.m_nInterval = settings::IntervalSeconds(milliseconds); }
  uint32_t GetInterval() const { return settings::IntervalMilliseconds(m_pageInterval.m_nInterval); }
  void SetMailSetting(const SETTINGINFO& setting) { m_pageMail.SetMailSetting(setting); }
  const SETTINGINFO& GetMailSetting() const { return m_pageMail.GetMailSetting(); }
  void SetSchedule(const SCHEDULEINFO& schedule) { m_pageSchedule.m_Schedule = schedule; }
  const SCHEDULEINFO& GetSchedule() const { return m_pageSchedule.m_Schedule; }
  void SetShutdown(uint32_t on) { m_pageShutdown.m_dwShutdown = on; }
  uint32_t GetShutdown() const { return m_pageShutdown.m_dwShutdown; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

 private:
  void ShowCurrentPage();
  CDialog* Page(int tab);
  // Whether the keyboard focus is inside one of the pages.
  bool FocusInPage() const;
  // ISettingSheetView
  std::string IntervalText() override { return m_pageInterval.IntervalText(); }
  void SelectIntervalText() override { m_pageInterval.SelectIntervalText(); }
  settings::ScheduleControls ScheduleState() override { return m_pageSchedule.State(); }
  bool ShutdownTicked() override { return m_pageShutdown.Ticked(); }
  void ShowInputError(unsigned textId, unsigned captionId) override;

  // Members in this order, as the dialog was always laid out.
  CSchedulePage m_pageSchedule;
  CIntervalPage m_pageInterval;
  CMailPage m_pageMail;
  CShutdownPage m_pageShutdown;
  CTabCtrl m_tabCtrl;
};

}  // namespace kovan::tray
