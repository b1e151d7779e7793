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
  std::strcpy(request.Setting.m_szPOP3Password, kPasswordPlaceholder);
#endif
  EXPECT_EQ(DescribeSettingChanges(block, block, request), "");
}

TEST(SettingsAuditTest, ChangedValuesAreNamedWithTheirNewValues) {
  PIPERESPONSE before{};
  before.Interval = 5000;
  PIPERESPONSE after = before;
  after.Interval = 12000;
  PIPEREQUEST request{};
  std::string expected = "Interval = 12000\r\n";
#if !KOVAN_MONITOR_EDITION
  std::strcpy(before.Setting.m_szSMTPServerAddr, "old.example.com");
  std::strcpy(before.Setting.m_szPOP3Password, "old-secret");
  after.Setting = before.Setting;
  std::strcpy(after.Setting.m_szSMTPServerAddr, "mail.example.com");
  after.Schedule.dwHour = 3;
  after.TempShutdown = 1;
  std::strcpy(request.Setting.m_szPOP3Password, "new-secret");
  expected += "ActRprHh = 3\r\nSmtpSrv = \"mail.example.com\"\r\nPASS: changed\r\nTempShtDwn = 1\r\n";
#endif
  const std::string text = DescribeSettingChanges(before, after, request);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.find("secret"), std::string::npos);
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
    MaskPassword(after.Setting);
    PIPEREQUEST request{};
    std::strcpy(request.Setting.m_szPOP3Password, c.sent);
    EXPECT_EQ(DescribeSettingChanges(before, after, request), c.changed ? "PASS: changed\r\n" : "")
        << c.stored << " -> " << c.sent;
  }
}
#endif

}  // namespace
}  // namespace kovan
