/*
 * Feeds hand-made before and after blocks and requests to DescribeSettingChanges and compares the
 * lines exactly, order included. Passwords are set in the request as well as in the blocks, since
 * the password line depends on the request. The last test also covers the cutting of long texts
 * and the packing done by JoinLines.
 */
#include "service/pipe/settings_audit.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/password_placeholder.h"

namespace kovan {
namespace {

TEST(SettingsAuditTest, NothingChangedGivesNoLines) {
  PIPERESPONSE block{};
  block.Interval = 5000;
  PIPEREQUEST request{};
#if !KOVAN_MONITOR_EDITION
  std::strcpy(block.Setting.m_szPOP3Password, "secret");
  // Without the placeholder the empty password of the request would count as clearing "secret" and
  // give a line.
  std::strcpy(request.Setting.m_szPOP3Password, kPasswordPlaceholder);
#endif
  EXPECT_TRUE(DescribeSettingChanges(block, block, request).empty());
}

TEST(SettingsAuditTest, ChangedValuesAreNamedWithTheirNewValues) {
  PIPERESPONSE before{};
  before.Interval = 5000;
  PIPERESPONSE after = before;
  after.Interval = 12000;
  PIPEREQUEST request{};
  std::vector<std::string> expected = {"Interval = 12000"};
#if !KOVAN_MONITOR_EDITION
  std::strcpy(before.Setting.m_szSMTPServerAddr, "old.example.com");
  std::strcpy(before.Setting.m_szPOP3Password, "old-secret");
  // Copied again because the texts were put into before after the first copy; otherwise the two
  // blocks would differ in more than the fields changed below.
  after.Setting = before.Setting;
  std::strcpy(after.Setting.m_szSMTPServerAddr, "mail.example.com");
  after.Schedule.dwHour = 3;
  after.TempShutdown = 1;
  std::strcpy(request.Setting.m_szPOP3Password, "new-secret");
  // The order is that of the comparisons: schedule, mail server, password, then temperature
  // shutdown.
  expected.insert(expected.end(),
                  {"ActRprHh = 3", "SmtpSrv = \"mail.example.com\"", "PASS: changed", "TempShtDwn = 1"});
#endif
  const std::vector<std::string> lines = DescribeSettingChanges(before, after, request);
  EXPECT_EQ(lines, expected);
  // Both passwords contain "secret", so this one search finds the old and the new.
  for (const std::string& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

#if !KOVAN_MONITOR_EDITION
TEST(SettingsAuditTest, PasswordLineFollowsTheRequestNotTheMaskedAnswer) {
  struct Case {
    const char* stored;
    const char* sent;
    bool changed;
  };
  const Case cases[] = {
      {"secret", kPasswordPlaceholder, false},  // kept
      {"secret", "secret", false},              // typed again, the same
      {"secret", "", true},                     // cleared
      {"", "new", true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    PIPERESPONSE before{};
    std::strcpy(before.Setting.m_szPOP3Password, c.stored);
    PIPERESPONSE after = before;
    // Makes the password in after differ from the stored one wherever one is stored. The kept case
    // still expects no line, which holds only if that field is not compared.
    MaskPassword(after.Setting);
    PIPEREQUEST request{};
    std::strcpy(request.Setting.m_szPOP3Password, c.sent);
    EXPECT_EQ(DescribeSettingChanges(before, after, request),
              c.changed ? std::vector<std::string>{"PASS: changed"} : std::vector<std::string>{})
        << c.stored << " -> " << c.sent;
  }
}

TEST(SettingsAuditTest, LongAddressIsCutAndLongListsAreSplit) {
  PIPERESPONSE before{};
  PIPERESPONSE after{};
  PIPEREQUEST request{};
  std::memset(after.Setting.m_szMailToAddr, 'a', 2000);
  std::strcpy(request.Setting.m_szPOP3Password, kPasswordPlaceholder);
  const std::vector<std::string> lines = DescribeSettingChanges(before, after, request);
  // Stops the test here if there is no line, since lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ToAddr = \"" + std::string(kShownTextLength - 3, 'a') + "...\"");

  // The first two lines make 5 + 2 + 5 = 12 bytes and share a text. The 30-byte line exceeds the
  // limit by itself and is kept whole, and "d = 4" cannot join it, so it starts a third text.
  const std::vector<std::string> texts = JoinLines({"a = 1", "b = 2", std::string(30, 'c'), "d = 4"}, 14);
  EXPECT_EQ(texts, (std::vector<std::string>{"a = 1\r\nb = 2", std::string(30, 'c'), "d = 4"}));
}
#endif

}  // namespace
}  // namespace kovan
