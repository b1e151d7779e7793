// The test mail against the in-memory submission server: the settings
// read from the product's key as the service reads them, every step shown,
// the secrets never, the TLS version and AUTH mechanism reported, and the
// exit code 0 only when every recipient was accepted.
#include "companion/test_mail.h"

#include <gtest/gtest.h>

#include "common/platform/registry_memory.h"
#include "service/mail/esmtp_fake.h"
#include "service/mail/mail_fake.h"
#include "service/mail/tls_loopback.h"
#include "service/settings/settings_store.h"

namespace kovan::ctl {
namespace {

using testing::EsmtpBehaviour;
using testing::FakeClock;
using testing::FakeEsmtpNetwork;

// Stored as the SMTP port in the settings and passed to Serve(), so the two must stay equal for
// the dialogue to reach the fake server.
constexpr uint16_t kPort = 587;

// GoogleTest builds a new fixture for each test, so a changed registry_ or server_ never reaches
// the next one. A test first adjusts the defaults from SetUp(), then calls net_.Serve(), then
// Run(), and reads the result from out_, err_ and net_.
class TestMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateSettingsKey(registry_), 0u);
    SETTINGINFO s{};
    CopyField(s.m_szMailFromAddr, "monitor@example.test");
    // Two recipients in one field, parted by a comma and a space; the counts of 2 in the tests
    // below rest on this.
    CopyField(s.m_szMailToAddr, "ops@example.test, oncall@example.test");
    CopyField(s.m_szSMTPServerAddr, "smtp.example.test");
    s.m_nSMTPPortNo = kPort;
    s.m_nPOP3PortNo = 110;
    s.m_dwPBSWait = 300;
    s.enable_mail = 0;  // switched off: the test mail goes out all the same
    ASSERT_TRUE(CSettingsStore(registry_).StoreMailSetting(s));
    // With these two values at 1 the dialogue uses STARTTLS and then AUTH, as the first test's
    // transcript shows.
    registry_.PutDword(kRegistryKey, "SmtpSecurity", 1);
    registry_.PutDword(kRegistryKey, "SmtpAuth", 1);
    registry_.PutString(kRegistryKey, "SmtpUser", "alerts@example.test");
    // The key holds the password encoded, as the settings reader expects it; the tests search the
    // transcript for the clear text.
    registry_.PutString(kRegistryKey, "SmtpPassword", EncodeSecret("app-password", 255));
    // Made for the same host name as m_szSMTPServerAddr; change both together.
    server_.tls.certificate = LoopbackCertificate("smtp.example.test", true, std::string(64, 'a'));
  }
  int Run() {
    // The platform holds plain pointers to the fixture's members, which outlive the call.
    MailPlatform p{&net_, &clock_, &strings_, 2000};
    p.tls = &tls_;
    // Both callbacks append, so a second Run() in one test would search the text of both runs.
    return SendTestMail(
        registry_, p, [this](const std::string& t) { out_ += t; }, [this](const std::string& t) { err_ += t; });
  }

  CMemoryRegistry registry_;
  FakeClock clock_;
  FakeEsmtpNetwork net_;
  CLoopbackTls tls_;
  CEnglishMailStrings strings_;
  EsmtpBehaviour server_;
  std::string out_, err_;
};

TEST_F(TestMailTest, EveryRecipientThroughStartTlsAndAuthWithoutShowingSecrets) {
  net_.Serve(kPort, server_);
  ASSERT_EQ(Run(), 0) << out_ << err_;
  const auto log = net_.Connections();
  // One connection for each recipient, not one message addressed to both.
  ASSERT_EQ(log.size(), 2u);
  for (const auto& c : log) {
    EXPECT_TRUE(c.authenticated);
    EXPECT_NE(c.message.find("Subject: [TORVENIX NAVLIX Notification] nas01\r\n"), std::string::npos) << c.message;
    // The empty line ahead of the text ties it to the start of the body, right after the headers.
    EXPECT_NE(c.message.find(std::string("\r\n\r\n") + kTestMailLine + "\r\n"), std::string::npos) << c.message;
  }
  EXPECT_NE(out_.find("mail notifications are switched off"), std::string::npos) << out_;
  EXPECT_NE(out_.find("C: STARTTLS"), std::string::npos) << out_;
  EXPECT_NE(out_.find("TLS established: TLS 1.2"), std::string::npos) << out_;
  EXPECT_NE(out_.find("C: AUTH PLAIN ********"), std::string::npos) << out_;
  EXPECT_NE(out_.find("C: RCPT TO: <oncall@example.test>"), std::string::npos) << out_;
  EXPECT_NE(out_.find("S: 250"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Result: ops@example.test accepted, TLS 1.2, AUTH PLAIN"), std::string::npos) << out_;
  EXPECT_NE(out_.find("2 of 2 recipients accepted"), std::string::npos) << out_;
  // Neither the password nor the credentials' encoding ever shows.
  EXPECT_EQ(out_.find("app-password"), std::string::npos);
  EXPECT_EQ(out_.find("AGFsZXJ0c0BleGFtcGxlLnRlc3QAYXUiVGVrh8T0c8Ml"), std::string::npos) << out_;
}

// A refused login must give exit code 1 and name the failed step, still without showing the
// password.
TEST_F(TestMailTest, LoginChallengesMaskedAndRefusalsNamed) {
  // With PLAIN not offered, the client has to answer the 334 challenges of AUTH LOGIN.
  server_.mechanisms = "LOGIN";
  // Differs from the stored "app-password", so both recipients fail at AUTH: 0 of 2.
  server_.password = "another";
  net_.Serve(kPort, server_);
  EXPECT_EQ(Run(), 1);
  EXPECT_NE(out_.find("C: AUTH LOGIN"), std::string::npos) << out_;
  EXPECT_NE(out_.find("S: 334"), std::string::npos) << out_;
  EXPECT_EQ(out_.find("app-password"), std::string::npos);
  EXPECT_EQ(out_.find("YXUiVGVrh8T0c8Ml"), std::string::npos) << out_;  // the password in base64
  EXPECT_NE(out_.find("Result: ops@example.test FAILED at AUTH"), std::string::npos) << out_;
  EXPECT_NE(out_.find("0 of 2 recipients accepted"), std::string::npos) << out_;
}

TEST_F(TestMailTest, UnusableSettingsSendNothing) {
  // Replaces the 1 from SetUp() with a value outside the usable ones, which gives exit code 3.
  registry_.PutDword(kRegistryKey, "SmtpSecurity", 7);
  // The server is up all the same, so an empty connection list shows that no connection was tried.
  net_.Serve(kPort, server_);
  EXPECT_EQ(Run(), 3);
  EXPECT_TRUE(net_.Connections().empty());
  EXPECT_NE(err_.find("cannot be used"), std::string::npos) << err_;
}

}  // namespace
}  // namespace kovan::ctl
