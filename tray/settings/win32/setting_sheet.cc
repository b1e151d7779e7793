#include "tray/settings/win32/setting_sheet.h"

#include <uxtheme.h>

#include "resources/navlix-u/resource.h"
#include "resources/navlix-u/settings/settings_ids.h"
#include "tray/base/win32/tray_reporting_win32.h"

namespace kovan::tray {
namespace {

constexpr int kTabs = 4;
// Tab texts, in tab order.
constexpr unsigned kTabTexts[kTabs] = {IDS_TAB_INTERVAL, IDS_TAB_MAIL, IDS_TAB_SCHEDULE, IDS_TAB_SHUTDOWN};

}  // namespace

CSettingSheet::CSettingSheet() : CDialog(IDD_SETTING) {}

INT_PTR CSettingSheet::DoModal(CWnd* owner) {
  m_pParentWnd = owner;
  return CDialog::DoModal();
}

CDialog* CSettingSheet::Page(int tab) {
  switch (tab) {
    case 0:
      return &m_pageInterval;
    case 1:
      return &m_pageMail;
    case 2:
      return &m_pageSchedule;
    case 3:
      return &m_pageShutdown;
    default:
      return nullptr;
  }
}

BOOL CSettingSheet::OnInitDialog() {
  m_tabCtrl.Attach(GetDlgItem(IDC_SETTING_TAB));
  // Creation in the order interval, mail, schedule, temperature; each page
  // at its offset in the dialog, without repainting, on the themed tab
  // background.
  const struct {
    CDialog* page;
    UINT id;
    int x, y;
  } pages[kTabs] = {{&m_pageInterval, IDD_INTERVAL_PAGE, 20, 35},
                    {&m_pageMail, IDD_MAIL_PAGE, 20, 40},
                    {&m_pageSchedule, IDD_SCHEDULE_PAGE, 20, 40},
                    {&m_pageShutdown, IDD_SHUTDOWN_PAGE, 20, 40}};
  for (const auto& p : pages) {
    if (!p.page->Create(p.id, this)) continue;
    RECT rect;
    p.page->GetClientRect(&rect);
    ::OffsetRect(&rect, p.x, p.y);
    p.page->MoveWindow(rect, FALSE);
    ::EnableThemeDialogTexture(p.page->GetSafeHwnd(), ETDT_ENABLETAB);
  }
  for (int tab = 0; tab < kTabs; ++tab) m_tabCtrl.InsertItem(tab, LoadResourceString(kTabTexts[tab]));
  ShowCurrentPage();
  return TRUE;
}

void CSettingSheet::ShowCurrentPage() {
  const int current = m_tabCtrl.GetCurSel();
  for (int tab = 0; tab < kTabs; ++tab) {
    CDialog* page = Page(tab);
    if (page->GetSafeHwnd() != nullptr) page->ShowWindow(tab == current ? SW_SHOW : SW_HIDE);
  }
}

BOOL CSettingSheet::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header != nullptr && header->idFrom == IDC_SETTING_TAB && header->code == TCN_SELCHANGE) {
    ShowCurrentPage();
    *pResult = 0;
    return TRUE;
  }
  return CDialog::OnNotify(wParam, lParam, pResult);
}

bool CSettingSheet::FocusInPage() const {
  const HWND focus = ::GetFocus();
  if (focus == nullptr) return false;
  const CDialog* const pages[kTabs] = {&m_pageInterval, &m_pageMail, &m_pageSchedule, &m_pageShutdown};
  for (const CDialog* page : pages) {
    const HWND hWnd = page->GetSafeHwnd();
    if (hWnd != nullptr && (focus == hWnd || ::IsChild(hWnd, focus))) return true;
  }
  return false;
}

void CSettingSheet::OnOK() {
  // The pages are control parents of the dialog, so Enter in one of their
  // fields reaches the dialog as its OK button's command. It belongs to the
  // page, which ignores it: only the OK button itself, which takes the focus
  // when it is pressed, ends the dialog.
  if (FocusInPage()) return;
  settings::SheetValues values{m_pageInterval.m_nInterval, m_pageSchedule.m_Schedule, m_pageShutdown.m_dwShutdown};
  const bool ok = settings::ReadSheet(*this, values);
  m_pageInterval.m_nInterval = values.intervalSeconds;
  m_pageSchedule.m_Schedule = values.schedule;
  if (!ok) return;
  m_pageShutdown.m_dwShutdown = values.shutdown;
  EndDialog(IDOK);
}

void CSettingSheet::ShowInputError(unsigned textId, unsigned captionId) {
  MessageBox(LoadResourceString(textId), LoadResourceString(captionId), MB_OK);
}

}  // namespace kovan::tray
