/*
 * Turns the mail part of a SETTINGINFO into dialog texts and back again, with the checks in
 * between. ShowMailDialog fills a view, replacing numbers outside their ranges by defaults;
 * ReadMailDialog works the other way and pulls each text through ValidateMailField, which looks up
 * the control's row in kRules and puts its boxes through IMailDialogView. ReadMailDialog takes the
 * two ticks from the record, not from the view, so the caller sets enable_mail and
 * m_bPopBeforeSmtp before the call. A failed call can leave the record partly updated.
 */
#include "tray/settings/mail_settings.h"

#include <cstring>

#include "resources/navlix-u/resource.h"
#include "resources/navlix-u/settings/settings_ids.h"

namespace kovan::settings {
namespace {

// The double-byte warning or refusal, and the further checks, of a control.
struct FieldRule {
  int control;
  unsigned doubleByteText;
  bool doubleByteRefused;  // numbers: refused; texts: a warning
  bool address;
  unsigned numberText;  // 0: not a number
  uint32_t low, high;
  unsigned addressText;
};

// low and high count only in rows with a numberText, and addressText only in rows with address
// set, so the zeros elsewhere are never used.
constexpr FieldRule kRules[] = {
    {IDC_MAIL_SMTP_SERVER, IDS_SMTP_SERVER_DOUBLE_BYTE, false, false, 0, 0, 0, 0},
    {IDC_MAIL_POP3_SERVER, IDS_POP3_SERVER_DOUBLE_BYTE, false, false, 0, 0, 0, 0},
    {IDC_MAIL_ACCOUNT, IDS_ACCOUNT_DOUBLE_BYTE, false, false, 0, 0, 0, 0},
    {IDC_MAIL_PASSWORD, IDS_PASSWORD_DOUBLE_BYTE, false, false, 0, 0, 0, 0},
    {IDC_MAIL_TO, IDS_TO_DOUBLE_BYTE, false, true, 0, 0, 0, IDS_TO_INVALID},
    {IDC_MAIL_FROM, IDS_FROM_DOUBLE_BYTE, false, true, 0, 0, 0, IDS_FROM_INVALID},
    {IDC_MAIL_SMTP_PORT, IDS_SMTP_PORT_DOUBLE_BYTE, true, false, IDS_SMTP_PORT_RANGE, 1, 65535, 0},
    {IDC_MAIL_POP3_PORT, IDS_POP3_PORT_DOUBLE_BYTE, true, false, IDS_POP3_PORT_RANGE, 1, 65535, 0},
    {IDC_MAIL_TIMEOUT, IDS_TIMEOUT_DOUBLE_BYTE, true, false, IDS_TIMEOUT_RANGE, 100, 60000, 0},
};

// Null for a control without a row, which ValidateMailField turns into a failure with no box
// shown.
const FieldRule* RuleOf(int control) {
  for (const FieldRule& r : kRules) {
    if (r.control == control) return &r;
  }
  return nullptr;
}

// Replaces only the shown text: a stored wait of 50 appears as "300", while the record itself is
// not changed here.
std::string NumberText(uint32_t value, uint32_t low, uint32_t high, uint32_t fallback) {
  return std::to_string(value >= low && value <= high ? value : fallback);
}

template <size_t N>
std::string FieldString(const char (&field)[N]) {
  return std::string(field, FieldLength(field));
}

// Decimal value of a field that passed its check (digits only, at most five).
uint32_t Number(const std::string& text) { return static_cast<uint32_t>(LeadingDecimal(text)); }

}  // namespace

// Next has to return an offset beyond at, or the loop would not end.
bool HasDoubleByte(std::string_view text, const ICodePage& codePage) {
  for (size_t at = 0; at < text.size(); at = codePage.Next(text, at)) {
    if (codePage.IsLeadByte(static_cast<uint8_t>(text[at]))) return true;
  }
  return false;
}

void SetMailOn(SETTINGINFO& s, bool on) { s.enable_mail = (s.enable_mail & ~0xFFu) | (on ? 1u : 0u); }

MailEnabling Enabling(const SETTINGINFO& s) {
  const bool on = MailOn(s);
  return {on, on && s.m_bPopBeforeSmtp != 0};
}

MailDialogView ShowMailDialog(const SETTINGINFO& s) {
  MailDialogView v;
  v.mailTicked = MailOn(s);
  // The tick shows the stored flag even with mail off, when enabling.pop is false.
  v.popTicked = s.m_bPopBeforeSmtp != 0;
  v.enabling = Enabling(s);
  v.smtpServer = FieldString(s.m_szSMTPServerAddr);
  v.pop3Server = FieldString(s.m_szPOP3ServerAddr);
  v.account = FieldString(s.m_szPOP3Account);
  v.password = FieldString(s.m_szPOP3Password);
  v.smtpPort = NumberText(s.m_nSMTPPortNo, 1, 65535, kDefaultSmtpPort);
  v.pop3Port = NumberText(s.m_nPOP3PortNo, 1, 65535, kDefaultPop3Port);
  v.timeout = NumberText(s.m_dwPBSWait, 100, 60000, kDefaultPbsWait);
  v.to = FieldString(s.m_szMailToAddr);
  v.from = FieldString(s.m_szMailFromAddr);
  return v;
}

bool ValidateMailField(IMailDialogView& view, const ICodePage& codePage, int control, std::string* text) {
  const FieldRule* rule = RuleOf(control);
  if (rule == nullptr) return false;
  std::string t = view.FieldText(control);
  // Cut before the checks so that they judge the same text that is stored.
  if (t.size() > kMailFieldChars) t.resize(kMailFieldChars);
  // An empty number stops here with IDS_EMPTY_ITEM and never reaches its range message.
  if (t.empty()) {
    view.Show({MailPrompt::kRefuse, IDS_EMPTY_ITEM, IDS_INPUT_ERROR});
    return false;
  }
  if (HasDoubleByte(t, codePage)) {
    if (rule->doubleByteRefused) {
      view.Show({MailPrompt::kRefuse, rule->doubleByteText, IDS_INPUT_ERROR});
      return false;
    }
    // OK on the warning goes on to the later checks, so a To text can bring up a second box for a
    // missing at sign.
    if (!view.Show({MailPrompt::kWarn, rule->doubleByteText, IDS_CONFIRMATION})) return false;
  }
  if (rule->numberText != 0) {
    const bool digits = t.find_first_not_of("0123456789") == std::string::npos;
    // Text with a non-digit skips the conversion: "25a" fails on digits, "65536" on the port's
    // high bound.
    const uint32_t value = digits ? Number(t) : 0;
    if (!digits || value < rule->low || value > rule->high) {
      view.Show({MailPrompt::kRefuse, rule->numberText, IDS_INPUT_ERROR});
      return false;
    }
  }
  if (rule->address && t.find('@') == std::string::npos) {
    if (!view.Show({MailPrompt::kWarnOwn, rule->addressText, 0})) return false;
  }
  *text = std::move(t);
  return true;
}

bool ReadMailDialog(IMailDialogView& view, const ICodePage& codePage, SETTINGINFO& s) {
  if (!MailOn(s)) {
    CopyField(s.m_szSMTPServerAddr, "");
    s.m_nSMTPPortNo = kDefaultSmtpPort;
    s.m_bPopBeforeSmtp = 0;
    CopyField(s.m_szPOP3ServerAddr, "");
    CopyField(s.m_szPOP3Account, "");
    CopyField(s.m_szPOP3Password, "");
    s.m_dwPBSWait = kDefaultPbsWait;
    s.m_nPOP3PortNo = kDefaultPop3Port;
    // Only the first byte is cleared; the bytes behind it keep their old content.
    s.m_szMailToAddr[0] = '\0';
    CopyField(s.m_szMailFromAddr, "");
    return true;
  }
  std::string t;
  if (!ValidateMailField(view, codePage, IDC_MAIL_SMTP_SERVER, &t)) return false;
  CopyField(s.m_szSMTPServerAddr, t.c_str());
  if (!ValidateMailField(view, codePage, IDC_MAIL_SMTP_PORT, &t)) return false;
  s.m_nSMTPPortNo = Number(t);
  if (s.m_bPopBeforeSmtp != 0) {
    if (!ValidateMailField(view, codePage, IDC_MAIL_POP3_SERVER, &t)) return false;
    CopyField(s.m_szPOP3ServerAddr, t.c_str());
    if (!ValidateMailField(view, codePage, IDC_MAIL_ACCOUNT, &t)) return false;
    CopyField(s.m_szPOP3Account, t.c_str());
    if (!ValidateMailField(view, codePage, IDC_MAIL_PASSWORD, &t)) return false;
    CopyField(s.m_szPOP3Password, t.c_str());
    if (!ValidateMailField(view, codePage, IDC_MAIL_TIMEOUT, &t)) return false;
    s.m_dwPBSWait = Number(t);
    if (!ValidateMailField(view, codePage, IDC_MAIL_POP3_PORT, &t)) return false;
    s.m_nPOP3PortNo = Number(t);
  } else {
    // These controls are not read, so empty ones cannot block OK. m_dwPBSWait keeps its value,
    // unlike with mail off.
    CopyField(s.m_szPOP3ServerAddr, "");
    CopyField(s.m_szPOP3Account, "");
    CopyField(s.m_szPOP3Password, "");
    s.m_nPOP3PortNo = kDefaultPop3Port;
  }
  if (!ValidateMailField(view, codePage, IDC_MAIL_TO, &t)) return false;
  // The recipient text goes at the start of its field; the rest stays.
  std::memcpy(s.m_szMailToAddr, t.c_str(), t.size() + 1);
  if (!ValidateMailField(view, codePage, IDC_MAIL_FROM, &t)) return false;
  CopyField(s.m_szMailFromAddr, t.c_str());
  return true;
}

// A full enable_mail passed as mailOn is cut to its lowest byte, the same byte MailOn tests.
MailPageTexts PageTexts(uint8_t mailOn, std::string_view recipient, const IStringTable& strings) {
  return {strings.String(mailOn != 0 ? IDS_MAIL_ENABLED : IDS_MAIL_DISABLED),
          recipient.empty() ? strings.String(IDS_NO_RECIPIENT) : std::string(recipient)};
}

}  // namespace kovan::settings
