/*
 * Connects the settings pages and the mail dialog to their Windows controls. Each window fills its
 * controls in OnInitDialog from values held in its members, so those must be set before it is
 * created. The interval, schedule and shutdown pages then only report their controls' state and
 * leave storing to the caller. The mail dialog instead changes its own m_Setting while it is open
 * and puts the opening copy back on Cancel. Values to show and checks come from the settings
 * namespace.
 */
#include "tray/settings/win32/setting_pages_win32.h"

#include "resources/navlix-u/resource.h"
#include "resources/navlix-u/settings/settings_ids.h"
#include "tray/base/tray_messages.h"
#include "tray/base/win32/tray_reporting_win32.h"

namespace kovan::tray {
namespace {

// Sunday first, matching the days arrays of ScheduleView and ScheduleControls, since the loops
// pair control and flag by index.
constexpr int kWeekdayControls[settings::kWeekdays] = {IDC_SCHEDULE_SUN, IDC_SCHEDULE_MON, IDC_SCHEDULE_TUE,
                                                       IDC_SCHEDULE_WED, IDC_SCHEDULE_THU, IDC_SCHEDULE_FRI,
                                                       IDC_SCHEDULE_SAT};
// The POP-before-SMTP box belongs to this group and not to the next one. There, unticking it would
// disable the box itself, and it could not be ticked again.
constexpr int kSmtpControls[] = {IDC_MAIL_SMTP_SERVER, IDC_MAIL_SMTP_PORT, IDC_MAIL_TO, IDC_MAIL_FROM,
                                 IDC_MAIL_POP_BEFORE_SMTP};
constexpr int kPopControls[] = {IDC_MAIL_POP3_SERVER, IDC_MAIL_ACCOUNT, IDC_MAIL_PASSWORD, IDC_MAIL_TIMEOUT,
                                IDC_MAIL_POP3_PORT};

// A control's text, at most chars characters.
std::string ItemText(const CWnd& dialog, int control, size_t chars) {
  std::string text = CWnd(dialog.GetDlgItem(control)).GetWindowText();
  if (text.size() > chars) text.resize(chars);
  return text;
}

bool Ticked(const CWnd& dialog, int control) {
  // A box in the state BST_INDETERMINATE counts as not ticked.
  return ::SendMessageA(dialog.GetDlgItem(control), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Tick(const CWnd& dialog, int control, bool on) {
  ::SendMessageA(dialog.GetDlgItem(control), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Enable(const CWnd& dialog, int control, bool on) { ::EnableWindow(dialog.GetDlgItem(control), on); }

}  // namespace

std::string CResourceStrings::String(unsigned id) const { return LoadResourceString(id); }

bool CSystemCodePage::IsLeadByte(uint8_t byte) const { return ::IsDBCSLeadByte(byte) != FALSE; }

size_t CSystemCodePage::Next(std::string_view text, size_t at) const {
  // CharNext needs a terminated text.
  const std::string copy(text);
  // at must not be greater than text.size(), or the pointer would start beyond the copy's
  // terminator.
  const char* next = ::CharNextA(copy.c_str() + at);
  const size_t n = static_cast<size_t>(next - copy.c_str());
  // CharNextA stays where it is on a terminating zero. Returning at + 1 then guarantees progress,
  // so a loop over the text ends.
  return n > at ? n : at + 1;
}

// ---------------------------------------------------------------- interval

CIntervalPage::CIntervalPage() : CSettingPage(IDD_INTERVAL_PAGE) {}

BOOL CIntervalPage::OnInitDialog() {
  m_editInterval.Attach(GetDlgItem(IDC_INTERVAL_EDIT));
  m_editInterval.SetWindowText(settings::IntervalText(m_nInterval));
  // Four characters are just enough for the largest interval, 1000.
  m_editInterval.LimitText(settings::kIntervalEditLimit);
  return TRUE;
}

std::string CIntervalPage::IntervalText() const { return m_editInterval.GetWindowText(); }

void CIntervalPage::SelectIntervalText() const {
  m_editInterval.SetFocus();
  // The range 0 to -1 means the whole text, so the next key typed replaces the refused entry.
  m_editInterval.SetSel(0, -1);
}

// ---------------------------------------------------------------- schedule

CSchedulePage::CSchedulePage() : CSettingPage(IDD_SCHEDULE_PAGE) {}

BOOL CSchedulePage::OnInitDialog() {
  m_comboHour.Attach(GetDlgItem(IDC_SCHEDULE_HOUR));
  m_comboMinute.Attach(GetDlgItem(IDC_SCHEDULE_MINUTE));
  const settings::ScheduleView view = settings::ShowSchedule(m_Schedule);
  // Ticking one radio button by message does not clear its neighbour. That is enough here, because
  // this runs once on a newly created page.
  Tick(*this, view.enableSelected ? IDC_SCHEDULE_ENABLE : IDC_SCHEDULE_DISABLE, true);
  for (size_t d = 0; d < settings::kWeekdays; ++d) Tick(*this, kWeekdayControls[d], view.days[d]);
  int index = 0;
  for (const std::string& item : settings::HourItems()) m_comboHour.InsertString(index++, item);
  // Selection goes by index, so the items have to be inserted first. A stored hour of 24 gives -1
  // and leaves nothing selected.
  m_comboHour.SetCurSel(view.hourSelection);
  index = 0;
  for (const std::string& item : settings::MinuteItems()) m_comboMinute.InsertString(index++, item);
  m_comboMinute.SetCurSel(view.minuteSelection);
  // Must follow the two Attach calls, since it works through both combo box members.
  EnableScheduleControls(view.controlsEnabled);
  return TRUE;
}

void CSchedulePage::EnableScheduleControls(bool enable) const {
  for (int control : kWeekdayControls) Enable(*this, control, enable);
  m_comboHour.EnableWindow(enable);
  m_comboMinute.EnableWindow(enable);
}

// The radio buttons only enable or disable the other controls. Ticks and times stay as they are,
// so going to Disable and back loses no entry.
BOOL CSchedulePage::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_SCHEDULE_ENABLE) {
    EnableScheduleControls(true);
    return TRUE;
  }
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_SCHEDULE_DISABLE) {
    EnableScheduleControls(false);
    return TRUE;
  }
  return CSettingPage::OnCommand(wParam, lParam);
}

settings::ScheduleControls CSchedulePage::State() const {
  settings::ScheduleControls c{};
  c.enableSelected = Ticked(*this, IDC_SCHEDULE_ENABLE);
  for (size_t d = 0; d < settings::kWeekdays; ++d) c.days[d] = Ticked(*this, kWeekdayControls[d]);
  // Reads the text and not the list index, so a typed hour counts too. With nothing selected the
  // text is empty, and ReadSchedule makes that 0.
  c.hourText = ItemText(*this, IDC_SCHEDULE_HOUR, settings::kScheduleTextChars);
  c.minuteText = ItemText(*this, IDC_SCHEDULE_MINUTE, settings::kScheduleTextChars);
  return c;
}

// ---------------------------------------------------------------- temperature

CShutdownPage::CShutdownPage() : CSettingPage(IDD_SHUTDOWN_PAGE) {}

BOOL CShutdownPage::OnInitDialog() {
  Tick(*this, IDC_SHUTDOWN_CHECK, m_dwShutdown != 0);
  return TRUE;
}

// The tray:: prefix is needed because this member hides the helper function of the same name.
bool CShutdownPage::Ticked() const { return tray::Ticked(*this, IDC_SHUTDOWN_CHECK); }

// ---------------------------------------------------------------- mail settings dialog

CMailSettingDlg::CMailSettingDlg(CWnd* pParent) : CDialog(IDD_MAIL_SETTING, pParent) {}

void CMailSettingDlg::ApplyEnabling() const {
  // Goes by m_Setting, not by the boxes on screen, so a click handler has to update m_Setting
  // before calling this.
  const settings::MailEnabling e = settings::Enabling(m_Setting);
  for (int control : kSmtpControls) Enable(*this, control, e.smtp);
  for (int control : kPopControls) Enable(*this, control, e.pop);
}

BOOL CMailSettingDlg::OnInitDialog() {
  // Taken afresh at each opening, because the page keeps one dialog object and shows it
  // repeatedly. Cancel thus undoes only the changes since the latest opening.
  m_Opened = m_Setting;
  const settings::MailDialogView v = settings::ShowMailDialog(m_Setting);
  Tick(*this, IDC_MAIL_ENABLE, v.mailTicked);
  Tick(*this, IDC_MAIL_POP_BEFORE_SMTP, v.popTicked);
  ApplyEnabling();
  for (const settings::MailEditLimit& l : settings::kMailEditLimits) {
    ::SendMessageA(GetDlgItem(l.control), EM_LIMITTEXT, static_cast<WPARAM>(l.limit), 0);
  }
  // The entries point into v, which therefore has to live until the loop below has set the texts.
  const std::pair<int, const std::string*> fields[] = {
      {IDC_MAIL_SMTP_SERVER, &v.smtpServer},
      {IDC_MAIL_POP3_SERVER, &v.pop3Server},
      {IDC_MAIL_ACCOUNT, &v.account},
      {IDC_MAIL_PASSWORD, &v.password},
      {IDC_MAIL_SMTP_PORT, &v.smtpPort},
      {IDC_MAIL_POP3_PORT, &v.pop3Port},
      {IDC_MAIL_TIMEOUT, &v.timeout},
      {IDC_MAIL_TO, &v.to},
      {IDC_MAIL_FROM, &v.from},
  };
  for (const auto& [control, text] : fields) ::SetDlgItemTextA(m_hWnd, control, text->c_str());
  return TRUE;
}

BOOL CMailSettingDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_MAIL_ENABLE) {
    settings::SetMailOn(m_Setting, Ticked(*this, IDC_MAIL_ENABLE));
    ApplyEnabling();
    return TRUE;
  }
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_MAIL_POP_BEFORE_SMTP) {
    // Stored as exactly 0 or 1, which the comparison with 1 in the next step relies on.
    m_Setting.m_bPopBeforeSmtp = Ticked(*this, IDC_MAIL_POP_BEFORE_SMTP) ? 1 : 0;
    for (int control : kPopControls) Enable(*this, control, m_Setting.m_bPopBeforeSmtp == 1);
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

void CMailSettingDlg::OnOK() {
  // Enter in a field does not close the dialog.
  const HWND focus = ::GetFocus();
  // Clicking OK moves the focus to the button first, while Enter in a field sends the same command
  // with the focus still in that field. The focus therefore tells the two apart.
  if (focus != GetDlgItem(IDOK) && focus != GetDlgItem(IDCANCEL)) return;
  CSystemCodePage codePage;
  // The dialog passes itself as the view, so texts are fetched through FieldText and questions
  // asked through Show. After a refusal the dialog stays open, and fields already taken remain in
  // m_Setting unless Cancel follows.
  if (!settings::ReadMailDialog(*this, codePage, m_Setting)) return;
  EndDialog(IDOK);
}

void CMailSettingDlg::OnCancel() {
  m_Setting = m_Opened;
  EndDialog(IDCANCEL);
}

std::string CMailSettingDlg::FieldText(int control) {
  char buffer[256] = {};
  // Copies at most 255 characters plus the terminator. The count leaves out the terminator and is
  // 0 for an empty field or a failed call, which both give an empty string.
  const UINT n = ::GetDlgItemTextA(m_hWnd, control, buffer, sizeof buffer);
  return std::string(buffer, n);
}

bool CMailSettingDlg::Show(const settings::MailPrompt& prompt) {
  const std::string text = LoadResourceString(prompt.textId);
  // The result says whether to go on: a refusal gives false after its message, and a warning gives
  // true only when the user answers OK. kWarnOwn takes the program's display name as caption and
  // does not use captionId.
  switch (prompt.kind) {
    case settings::MailPrompt::kRefuse:
      MessageBox(text, LoadResourceString(prompt.captionId), MB_OK);
      return false;
    case settings::MailPrompt::kWarn:
      return MessageBox(text, LoadResourceString(prompt.captionId), MB_OKCANCEL) == IDOK;
    case settings::MailPrompt::kWarnOwn:
      return MessageBox(text, DisplayName(), MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK;
  }
  return false;
}

// ---------------------------------------------------------------- mail page

CMailPage::CMailPage() : CSettingPage(IDD_MAIL_PAGE), m_dlgMailSetting(this) {}

// Only stores the values. The page shows them when OnInitDialog runs, so this has to be called
// before the page is created.
void CMailPage::SetMailSetting(const SETTINGINFO& setting) {
  m_dlgMailSetting.m_Setting = setting;
  // The low byte decides the state shown, here and again after the mail dialog closes, so both
  // displays follow the same rule.
  m_byEnableMail = static_cast<uint8_t>(setting.enable_mail & 0xFFu);
  m_strMailTo.assign(setting.m_szMailToAddr,
                     FieldLength(setting.m_szMailToAddr) < 255 ? FieldLength(setting.m_szMailToAddr) : 255);
}

void CMailPage::ShowTexts(uint8_t mailOn, const std::string& recipient) const {
  const settings::MailPageTexts texts = settings::PageTexts(mailOn, recipient, CResourceStrings());
  ::SetDlgItemTextA(m_hWnd, IDC_MAIL_PAGE_STATE, texts.state.c_str());
  ::SetDlgItemTextA(m_hWnd, IDC_MAIL_PAGE_TO, texts.recipient.c_str());
}

BOOL CMailPage::OnInitDialog() {
  ShowTexts(m_byEnableMail, m_strMailTo);
  return TRUE;
}

BOOL CMailPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_MAIL_PAGE_SETTING) {
    // After Cancel the dialog has restored its setting, so the texts on the page are still right
    // and need no update.
    if (m_dlgMailSetting.DoModal() == IDOK) {
      // The new texts come from the dialog's own setting, the same one GetMailSetting returns.
      // m_strMailTo and m_byEnableMail keep what SetMailSetting gave them.
      const SETTINGINFO& s = m_dlgMailSetting.m_Setting;
      ShowTexts(static_cast<uint8_t>(s.enable_mail & 0xFFu),
                std::string(s.m_szMailToAddr, FieldLength(s.m_szMailToAddr)));
    }
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

}  // namespace kovan::tray
