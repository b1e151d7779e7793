// The mail settings dialog (133) and the Mail Notification page (130) as
// values and rules: the enabling rule, the values the fields start with,
// every field's check in its order (ValidateMailField), OK with mail on and
// off, and the page's two value texts. The dialog code
// (CMailSettingDlg and CMailPage in win32/setting_pages_win32.cc) only moves
// texts and ticks in and out.
//
// The POP3 password field starts with whatever the service answered: the
// service's placeholder when a password is stored. A field the operator did
// not touch goes back as the placeholder, which keeps the stored password;
// typing replaces it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/records.h"
#include "tray/settings/setting_pages.h"

namespace kovan::settings {

// The system's multibyte code page, stepped character by character.
class ICodePage {
 public:
  virtual ~ICodePage() = default;
  virtual bool IsLeadByte(uint8_t byte) const = 0;
  // The offset of the character after the one at offset at (CharNext).
  virtual size_t Next(std::string_view text, size_t at) const = 0;
};

bool HasDoubleByte(std::string_view text, const ICodePage& codePage);

// Edit limits of the dialog's fields, in characters.
struct MailEditLimit {
  int control;
  int limit;
};
inline constexpr MailEditLimit kMailEditLimits[] = {
    {1040, 255}, {1039, 255}, {1001, 255}, {1002, 255}, {1035, 64}, {1036, 64}, {1042, 5}, {1037, 5}, {1038, 5},
};
// A field's text is read as at most this many characters.
inline constexpr size_t kMailFieldChars = 255;

inline constexpr uint32_t kDefaultSmtpPort = 25;
inline constexpr uint32_t kDefaultPop3Port = 110;
inline constexpr uint32_t kDefaultPbsWait = 300;

// The mail switch: the lowest byte of enable_mail.
inline bool MailOn(const SETTINGINFO& s) { return (s.enable_mail & 0xFFu) != 0; }
// Sets the lowest byte; the other three are not touched.
void SetMailOn(SETTINGINFO& s, bool on);

// The enabling rule.
struct MailEnabling {
  bool smtp;  // SMTP server, SMTP port, To, From and the POP before SMTP box
  bool pop;   // POP3 server, account, password, timeout and POP3 port
};
MailEnabling Enabling(const SETTINGINFO& s);

// What the dialog's fields start with.
struct MailDialogView {
  bool mailTicked;
  bool popTicked;
  MailEnabling enabling;
  std::string smtpServer, pop3Server, account, password;
  std::string smtpPort, pop3Port, timeout;  // defaults outside their ranges
  std::string to, from;
};
MailDialogView ShowMailDialog(const SETTINGINFO& s);

// One box the checks show.
struct MailPrompt {
  enum Kind {
    kRefuse,   // textId captioned captionId, OK only: the check fails
    kWarn,     // textId captioned captionId, OK and Cancel: Cancel fails
    kWarnOwn,  // the framework's box: program title, exclamation icon, OK and Cancel
  };
  Kind kind;
  unsigned textId;
  unsigned captionId;  // 0 for kWarnOwn
};

class IMailDialogView {
 public:
  virtual ~IMailDialogView() = default;
  // The control's text, at most kMailFieldChars characters.
  virtual std::string FieldText(int control) = 0;
  // Shows the box; true when the operator pressed OK.
  virtual bool Show(const MailPrompt& prompt) = 0;
};

// Checks one field; on success *text holds its text. Shows each box the
// checks call for, in order.
bool ValidateMailField(IMailDialogView& view, const ICodePage& codePage, int control, std::string* text);

// The dialog's OK on its copy: with mail on, every field through its check
// in the dialog's order, each written into the copy as it passes (the first
// failure returns false and the dialog stays open); with mail off, the
// defaults. True when the dialog closes with OK.
bool ReadMailDialog(IMailDialogView& view, const ICodePage& codePage, SETTINGINFO& s);

// The page's value statics: the mail state and the recipient.
struct MailPageTexts {
  std::string state;
  std::string recipient;
};
MailPageTexts PageTexts(uint8_t mailOn, std::string_view recipient, const IStringTable& strings);

}  // namespace kovan::settings
