/*
 * Runs the mail rules without any window: FakeMailDialog supplies the field texts and answers the
 * boxes, and two small code page classes replace the system's. The MailField table checks one
 * control at a time, the MailDialog tests send a whole SETTINGINFO through ReadMailDialog or
 * ShowMailDialog, and MailPage takes the page's texts from the program's resource source. The fake
 * keeps each box it is shown, so tests can compare the boxes as well as the results.
 */
#include "tray/settings/mail_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "common/password_placeholder.h"
#include "common/string_table_source.h"
#include "resources/navlix-u/resource.h"
#include "resources/navlix-u/settings/settings_ids.h"

namespace kovan::settings {
namespace {

// Code page 932: lead bytes 0x81-0x9F and 0xE0-0xFC, each starting a
// two-byte character.
class CodePage932 : public ICodePage {
 public:
  bool IsLeadByte(uint8_t b) const override { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
  size_t Next(std::string_view text, size_t at) const override {
    // A lead byte at the very end steps by one, so the offset stops at text.size() instead of
    // passing it.
    return IsLeadByte(static_cast<uint8_t>(text[at])) && at + 1 < text.size() ? at + 2 : at + 1;
  }
};

// Code page 1252: no double-byte characters.
class CodePage1252 : public ICodePage {
 public:
  // With no lead bytes HasDoubleByte is false for every text, so the same bytes bring no
  // double-byte box.
  bool IsLeadByte(uint8_t) const override { return false; }
  size_t Next(std::string_view, size_t at) const override { return at + 1; }
};

const CodePage932 kJapanese;
const CodePage1252 kWestern;

// "全角" in code page 932.
const std::string kFullWidth = "\x91\x53\x8A\x70";

// The dialog's fields, and the boxes the operator answers: OK, or Cancel
// for the boxes listed in cancel.
class FakeMailDialog : public IMailDialogView {
 public:
  std::string FieldText(int control) override { return fields[control]; }
  bool Show(const MailPrompt& p) override {
    // Recorded before the answer is chosen, so a cancelled box counts as shown.
    shown.push_back(p);
    for (unsigned id : cancel) {
      // The answer goes by the text id alone, whatever the kind of box.
      if (id == p.textId) return false;
    }
    return true;
  }
  std::vector<unsigned> Texts() const {
    std::vector<unsigned> ids;
    for (const MailPrompt& p : shown) ids.push_back(p.textId);
    return ids;
  }

  // These texts pass every check without a box, so a test changes just the field it is about.
  std::map<int, std::string> fields = {
      {IDC_MAIL_SMTP_SERVER, "smtp.example"},
      {IDC_MAIL_SMTP_PORT, "25"},
      {IDC_MAIL_POP3_SERVER, "pop.example"},
      {IDC_MAIL_ACCOUNT, "operator"},
      {IDC_MAIL_PASSWORD, "secret"},
      {IDC_MAIL_TIMEOUT, "300"},
      {IDC_MAIL_POP3_PORT, "110"},
      {IDC_MAIL_TO, "ops@example"},
      {IDC_MAIL_FROM, "raid@example"},
  };
  std::vector<unsigned> cancel;
  std::vector<MailPrompt> shown;
};

SETTINGINFO MailOnWithPop() {
  SETTINGINFO s{};
  // The upper bytes are not zero so that a test can see whether a change to the mail switch leaves
  // them alone.
  s.enable_mail = 0xABCD0001;
  s.m_bPopBeforeSmtp = 1;
  return s;
}

TEST(MailField, ChecksInTheirOrder) {
  using K = MailPrompt::Kind;
  const struct {
    int control;
    std::string text;
    const ICodePage* cp;
    std::vector<unsigned> cancel;
    bool ok;
    // The full list of boxes in order: a missing, extra or swapped box fails the row.
    std::vector<std::pair<K, unsigned>> prompts;
  } cases[] = {
      {IDC_MAIL_SMTP_PORT, "0", &kWestern, {}, false, {{K::kRefuse, IDS_SMTP_PORT_RANGE}}},
      {IDC_MAIL_SMTP_PORT, "65536", &kWestern, {}, false, {{K::kRefuse, IDS_SMTP_PORT_RANGE}}},
      {IDC_MAIL_SMTP_PORT, "25a", &kWestern, {}, false, {{K::kRefuse, IDS_SMTP_PORT_RANGE}}},
      {IDC_MAIL_SMTP_PORT, "65535", &kWestern, {}, true, {}},
      {IDC_MAIL_SMTP_PORT, "", &kWestern, {}, false, {{K::kRefuse, IDS_EMPTY_ITEM}}},
      {IDC_MAIL_SMTP_PORT, kFullWidth, &kJapanese, {}, false, {{K::kRefuse, IDS_SMTP_PORT_DOUBLE_BYTE}}},
      {IDC_MAIL_POP3_PORT, "0", &kWestern, {}, false, {{K::kRefuse, IDS_POP3_PORT_RANGE}}},
      {IDC_MAIL_POP3_PORT, kFullWidth, &kJapanese, {}, false, {{K::kRefuse, IDS_POP3_PORT_DOUBLE_BYTE}}},
      {IDC_MAIL_TIMEOUT, "99", &kWestern, {}, false, {{K::kRefuse, IDS_TIMEOUT_RANGE}}},
      {IDC_MAIL_TIMEOUT, "100", &kWestern, {}, true, {}},
      {IDC_MAIL_TIMEOUT, "60000", &kWestern, {}, true, {}},
      {IDC_MAIL_TIMEOUT, "60001", &kWestern, {}, false, {{K::kRefuse, IDS_TIMEOUT_RANGE}}},
      {IDC_MAIL_TIMEOUT, kFullWidth, &kJapanese, {}, false, {{K::kRefuse, IDS_TIMEOUT_DOUBLE_BYTE}}},
      // Double-byte texts warn under code page 932, never under 1252.
      {IDC_MAIL_SMTP_SERVER, "smtp" + kFullWidth, &kJapanese, {}, true, {{K::kWarn, IDS_SMTP_SERVER_DOUBLE_BYTE}}},
      {IDC_MAIL_SMTP_SERVER, "smtp" + kFullWidth, &kWestern, {}, true, {}},
      {IDC_MAIL_POP3_SERVER,
       kFullWidth,
       &kJapanese,
       {IDS_POP3_SERVER_DOUBLE_BYTE},
       false,
       {{K::kWarn, IDS_POP3_SERVER_DOUBLE_BYTE}}},
      {IDC_MAIL_ACCOUNT, kFullWidth, &kJapanese, {}, true, {{K::kWarn, IDS_ACCOUNT_DOUBLE_BYTE}}},
      {IDC_MAIL_PASSWORD, kFullWidth, &kJapanese, {}, true, {{K::kWarn, IDS_PASSWORD_DOUBLE_BYTE}}},
      // A trail byte that looks like a lead byte is stepped over.
      {IDC_MAIL_ACCOUNT, "\xE0\x40", &kJapanese, {}, true, {{K::kWarn, IDS_ACCOUNT_DOUBLE_BYTE}}},
      // The service's placeholder is a filled password.
      {IDC_MAIL_PASSWORD, kPasswordPlaceholder, &kJapanese, {}, true, {}},
      {IDC_MAIL_PASSWORD, "", &kWestern, {}, false, {{K::kRefuse, IDS_EMPTY_ITEM}}},
      // Addresses: the double-byte warning, then the at sign.
      {IDC_MAIL_TO, "ops", &kWestern, {}, true, {{K::kWarnOwn, IDS_TO_INVALID}}},
      {IDC_MAIL_TO, "ops", &kWestern, {IDS_TO_INVALID}, false, {{K::kWarnOwn, IDS_TO_INVALID}}},
      {IDC_MAIL_FROM,
       kFullWidth,
       &kJapanese,
       {},
       true,
       {{K::kWarn, IDS_FROM_DOUBLE_BYTE}, {K::kWarnOwn, IDS_FROM_INVALID}}},
      {IDC_MAIL_FROM, kFullWidth, &kJapanese, {IDS_FROM_DOUBLE_BYTE}, false, {{K::kWarn, IDS_FROM_DOUBLE_BYTE}}},
      {IDC_MAIL_TO, "a@b", &kJapanese, {}, true, {}},
  };
  for (const auto& c : cases) {
    FakeMailDialog view;
    view.fields[c.control] = c.text;
    view.cancel = c.cancel;
    std::string text;
    EXPECT_EQ(ValidateMailField(view, *c.cp, c.control, &text), c.ok) << c.control << " " << c.text;
    std::vector<std::pair<K, unsigned>> prompts;
    for (const MailPrompt& p : view.shown) {
      prompts.emplace_back(p.kind, p.textId);
      EXPECT_EQ(p.captionId, p.kind == K::kRefuse ? IDS_INPUT_ERROR : p.kind == K::kWarn ? IDS_CONFIRMATION : 0u);
    }
    EXPECT_EQ(prompts, c.prompts) << c.control << " " << c.text;
    // After a failure text is still empty, as ValidateMailField writes it only at the end; the
    // rows do not compare it.
    if (c.ok) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(MailDialog, OkWritesEachFieldAsItPasses) {
  FakeMailDialog view;
  // The leading zero shows that the port is read as decimal: "025" gives 25, where octal would
  // give 21.
  view.fields[IDC_MAIL_SMTP_PORT] = "025";
  view.fields[IDC_MAIL_PASSWORD] = kPasswordPlaceholder;  // untouched
  SETTINGINFO s = MailOnWithPop();
  // Filled without a terminator, so the later comparison also needs the NUL that ReadMailDialog
  // copies.
  std::memset(s.m_szMailToAddr, 'x', sizeof s.m_szMailToAddr);
  ASSERT_TRUE(ReadMailDialog(view, kWestern, s));
  EXPECT_STREQ(s.m_szSMTPServerAddr, "smtp.example");
  EXPECT_EQ(s.m_nSMTPPortNo, 25u);
  EXPECT_STREQ(s.m_szPOP3ServerAddr, "pop.example");
  EXPECT_STREQ(s.m_szPOP3Account, "operator");
  EXPECT_TRUE(IsPasswordPlaceholder(s.m_szPOP3Password));  // goes back as it came
  EXPECT_EQ(s.m_dwPBSWait, 300u);
  EXPECT_EQ(s.m_nPOP3PortNo, 110u);
  EXPECT_STREQ(s.m_szMailToAddr, "ops@example");
  // "ops@example" takes bytes 0 to 10 and its NUL byte 11, so byte 12 is the first one left alone.
  EXPECT_EQ(s.m_szMailToAddr[12], 'x');  // the rest of the field stays
  EXPECT_STREQ(s.m_szMailFromAddr, "raid@example");
  EXPECT_EQ(s.enable_mail, 0xABCD0001u);

  // A refusal stops at its field; what passed before stays in the copy.
  FakeMailDialog refused;
  refused.fields[IDC_MAIL_SMTP_SERVER] = "other.example";
  // The password comes after the server, port, POP3 server and account, so those four are stored
  // before the empty text is refused; the password keeps the placeholder from the first call.
  refused.fields[IDC_MAIL_PASSWORD] = "";
  EXPECT_FALSE(ReadMailDialog(refused, kWestern, s));
  EXPECT_EQ(refused.Texts(), std::vector<unsigned>{IDS_EMPTY_ITEM});
  EXPECT_STREQ(s.m_szSMTPServerAddr, "other.example");
  EXPECT_TRUE(IsPasswordPlaceholder(s.m_szPOP3Password));

  // Cancel on the To warning keeps the dialog open; OK stores the text.
  FakeMailDialog to;
  to.fields[IDC_MAIL_TO] = "ops";
  to.cancel = {IDS_TO_INVALID};
  EXPECT_FALSE(ReadMailDialog(to, kWestern, s));
  // Only the answer changes. The second call starts again from the SMTP server and writes "ops"
  // and its NUL over the first four bytes of "ops@example".
  to.cancel.clear();
  ASSERT_TRUE(ReadMailDialog(to, kWestern, s));
  EXPECT_STREQ(s.m_szMailToAddr, "ops");
}

TEST(MailDialog, PopBeforeSmtpOffClearsThePopFieldsUnread) {
  FakeMailDialog view;
  // Either empty text would be refused if it were read, so success with no box proves both
  // controls were skipped.
  view.fields[IDC_MAIL_POP3_SERVER] = "";
  view.fields[IDC_MAIL_TIMEOUT] = "";
  SETTINGINFO s = MailOnWithPop();
  s.m_bPopBeforeSmtp = 0;
  // In range but not the default 300, so the check at the end tells a kept wait from a reset one.
  s.m_dwPBSWait = 5000;
  CopyField(s.m_szPOP3Password, "old");
  ASSERT_TRUE(ReadMailDialog(view, kWestern, s));
  EXPECT_TRUE(view.shown.empty());
  EXPECT_STREQ(s.m_szPOP3ServerAddr, "");
  EXPECT_STREQ(s.m_szPOP3Account, "");
  EXPECT_STREQ(s.m_szPOP3Password, "");
  EXPECT_EQ(s.m_nPOP3PortNo, 110u);
  EXPECT_EQ(s.m_dwPBSWait, 5000u);
}

TEST(MailDialog, MailOffResetsEveryFieldUnread) {
  FakeMailDialog view;
  // With every field empty, a single read would show a box and make ReadMailDialog return false.
  for (auto& [control, text] : view.fields) text = "";
  SETTINGINFO s = MailOnWithPop();
  // m_bPopBeforeSmtp is left at 1, so the 0 expected below has to come from ReadMailDialog.
  SetMailOn(s, false);
  EXPECT_EQ(s.enable_mail, 0xABCD0000u);
  for (char* f : {s.m_szSMTPServerAddr, s.m_szPOP3ServerAddr, s.m_szPOP3Account, s.m_szPOP3Password, s.m_szMailToAddr,
                  s.m_szMailFromAddr}) {
    std::strcpy(f, "old");
  }
  // None of these is a default, so the values expected below cannot be leftovers.
  s.m_nSMTPPortNo = 2525;
  s.m_nPOP3PortNo = 995;
  s.m_dwPBSWait = 1000;
  ASSERT_TRUE(ReadMailDialog(view, kWestern, s));
  EXPECT_TRUE(view.shown.empty());
  for (const char* f : {s.m_szSMTPServerAddr, s.m_szPOP3ServerAddr, s.m_szPOP3Account, s.m_szPOP3Password,
                        s.m_szMailToAddr, s.m_szMailFromAddr}) {
    EXPECT_STREQ(f, "");
  }
  EXPECT_EQ(s.m_nSMTPPortNo, 25u);
  EXPECT_EQ(s.m_bPopBeforeSmtp, 0u);
  EXPECT_EQ(s.m_dwPBSWait, 300u);
  EXPECT_EQ(s.m_nPOP3PortNo, 110u);
}

TEST(MailDialog, OpensWithDefaultsOutsideTheRanges) {
  // The first row lies below each range and the second just above; the last two lie inside, some
  // values at the bounds. A wait of 50 or 60001 opens as "300", while 100 stays "100".
  const struct {
    uint32_t smtp, pop3, wait;
    const char *smtpText, *pop3Text, *waitText;
  } cases[] = {{0, 0, 50, "25", "110", "300"},
               {65536, 65536, 60001, "25", "110", "300"},
               {1, 65535, 100, "1", "65535", "100"},
               {2525, 995, 60000, "2525", "995", "60000"}};
  for (const auto& c : cases) {
    SETTINGINFO s = MailOnWithPop();
    s.m_nSMTPPortNo = c.smtp;
    s.m_nPOP3PortNo = c.pop3;
    s.m_dwPBSWait = c.wait;
    CopyField(s.m_szPOP3Password, kPasswordPlaceholder);
    const MailDialogView v = ShowMailDialog(s);
    EXPECT_EQ(v.smtpPort, c.smtpText);
    EXPECT_EQ(v.pop3Port, c.pop3Text);
    EXPECT_EQ(v.timeout, c.waitText);
    EXPECT_EQ(v.password, kPasswordPlaceholder);
  }
}

TEST(MailDialog, EnablingRule) {
  // 0x100 is not zero but its lowest byte is, so mail counts as off; 0x101 is on. The row with
  // enable 0 and pop 1 keeps the POP fields off.
  const struct {
    uint32_t enable, pop;
    bool smtp, popFields;
  } cases[] = {{0, 0, false, false}, {0, 1, false, false},     {1, 0, true, false},
               {1, 1, true, true},   {0x100, 1, false, false}, {0x101, 1, true, true}};
  for (const auto& c : cases) {
    SETTINGINFO s{};
    s.enable_mail = c.enable;
    s.m_bPopBeforeSmtp = c.pop;
    const MailEnabling e = Enabling(s);
    EXPECT_EQ(e.smtp, c.smtp) << c.enable;
    EXPECT_EQ(e.pop, c.popFields) << c.enable;
    // The tick and the enabling come from the same test of the lowest byte and must agree.
    EXPECT_EQ(ShowMailDialog(s).mailTicked, c.smtp);
  }
}

// The page's texts in both languages of the program's string table.
class TableStrings : public IStringTable {
 public:
  // Keeps a reference, so the map has to outlive this object; here tables lives for the whole
  // test.
  explicit TableStrings(const std::map<unsigned, std::string>& t) : table(t) {}
  std::string String(unsigned id) const override {
    const auto it = table.find(id);
    // An id without a text gives an empty string, which the loop in the test reports as a failure.
    return it == table.end() ? std::string() : it->second;
  }
  const std::map<unsigned, std::string>& table;
};

TEST(MailPage, ValueTextsFromTheStringTable) {
  const testing::StringTables tables =
      testing::ParseStringTables(testing::ReadSourceFile("resources/navlix-u/navlix-u.rc"),
                                 testing::ReadSourceFile("resources/navlix-u/resource.h"));
  const struct {
    uint16_t language;
    const char *on, *off, *none;
  } languages[] = {
      {testing::kLanguageEnglishUs, "Enable Mail Notification", "Disable Mail Notification", "NON"},
      {testing::kLanguageJapanese, "メール通知する", "メール通知しない", "なし"},
  };
  for (const auto& l : languages) {
    ASSERT_EQ(tables.count(l.language), 1u) << l.language;
    const TableStrings strings(tables.at(l.language));
    for (unsigned id = IDS_SMTP_SERVER_DOUBLE_BYTE; id <= IDS_NO_RECIPIENT; ++id) {
      // The body goes on with the new id in the same pass, so IDS_INTERVAL_RANGE itself is looked
      // at before ++id moves on.
      if (id == IDS_ACTRPR_START_ASK) id = IDS_INTERVAL_RANGE;  // 73-75 belong to the status window
      if (id == IDS_INFORMATION || id == IDS_ACTRPR_RUNNING || id == IDS_ACTRPR_STOPPED) continue;
      EXPECT_FALSE(strings.String(id).empty()) << id << " in " << l.language;
    }
    MailPageTexts t = PageTexts(1, "ops@example", strings);
    EXPECT_EQ(t.state, l.on);
    EXPECT_EQ(t.recipient, "ops@example");
    // The two texts are chosen separately: mail off picks the state, the empty recipient picks the
    // substitute text.
    t = PageTexts(0, "", strings);
    EXPECT_EQ(t.state, l.off);
    EXPECT_EQ(t.recipient, l.none);
  }
}

}  // namespace
}  // namespace kovan::settings
