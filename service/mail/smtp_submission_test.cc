// The encrypted dialogue against the in-memory submission server over the
// loopback record protocol, and the plain dialogue's bytes when encryption
// is off.
#include "service/mail/smtp_submission.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "service/mail/esmtp_fake.h"
#include "service/mail/mail_fake.h"
#include "service/mail/smtp_auth.h"
#include "service/mail/tls_loopback.h"

namespace kovan {
namespace {

using testing::EsmtpBehaviour;
using testing::EsmtpLog;
using testing::FakeClock;
using testing::FakeEsmtpNetwork;

constexpr uint16_t kPort = 587;
const char* const kServer = "smtp.example.test";
// The fingerprint that the test server's certificate carries; kOtherHex is just as well formed but
// belongs to no certificate here.
const std::string kDigestHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kOtherHex = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
const std::string kEhlo = "EHLO nas01.example.test";
// The text begins with a NUL, so its length must be given: 1 + 19 for the user, 1 + 12 for the
// password, 33 in all.
const std::string kPlainAuth = "AUTH PLAIN " + Base64(std::string("\0alerts@example.test\0app-password", 33));

// Settings for one recipient on the fake server. The memset comes first, so every field not named
// here is zero. Encryption and credentials are not part of it; they come from Security.
SETTINGINFO Setting() {
  SETTINGINFO s;
  std::memset(&s, 0, sizeof(s));
  CopyField(s.m_szMailFromAddr, "monitor@example.test");
  CopyField(s.m_szMailToAddr, "ops@example.test");
  CopyField(s.m_szSMTPServerAddr, kServer);
  s.m_nSMTPPortNo = kPort;
  s.m_nPOP3PortNo = 110;
  s.m_dwPBSWait = 300;
  s.enable_mail = 1;
  return s;
}

// Authentication is on unless the caller passes 0; the user and the password are filled in either
// way, so a test can show that they stay unused.
SMTPSECURITY Security(uint32_t security, uint32_t auth = 1) {
  SMTPSECURITY s;
  s.dwSecurity = security;
  s.dwAuth = auth;
  CopyField(s.szUser, "alerts@example.test");
  CopyField(s.szPassword, "app-password");
  return s;
}

// A server that passes every check: its certificate is trusted, names kServer and has the
// fingerprint kDigestHex. Tests then change single fields to break a single rule.
EsmtpBehaviour Server(bool implicit = false) {
  EsmtpBehaviour b;
  b.implicitTls = implicit;
  b.tls.certificate = LoopbackCertificate(kServer, true, kDigestHex);
  return b;
}

// The server offers 8BITMIME, which the sender then names.
const std::vector<std::string> kMessageCommands = {"RSET", "MAIL FROM: <monitor@example.test> BODY=8BITMIME",
                                                   "RCPT TO: <ops@example.test>", "DATA", "QUIT"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The cut starts at the CR LF before the header and resumes at the one that ends it; "at + 2"
// steps over the first so that the search finds the second. One CR LF is left between the
// neighbouring lines. A message without the header comes back whole.
std::string WithoutMessageId(const std::string& message) {
  const size_t at = message.find("\r\nMessage-ID: <");
  if (at == std::string::npos) return message;
  return message.substr(0, at) + message.substr(message.find("\r\n", at + 2));
}

// Gives each test a clock, a network, a TLS and the texts of its own. The platform only points at
// these members, which outlive the senders that a test creates as locals.
class SubmissionTest : public ::testing::Test {
 protected:
  // Each call builds a new value, but all of them point at the same fakes, so a sender and a
  // direct SmtpSubmit share one network and one log.
  MailPlatform Platform() {
    MailPlatform p{&net_, &clock_, &strings_, 2000};
    p.tls = &tls_;
    return p;
  }
  // A sender with the settings, the security and the body "- disk failed.".
  void Prepare(CMailSender& sender, const SMTPSECURITY& security) {
    sender.ApplySetting(Setting());
    sender.ApplySecurity(security);
    sender.SetBody("- disk failed.");
  }
  // The message as sent by this machine, its Message-ID line left out
  // (each message has its own).
  std::string Message(const CMailSender& sender) {
    // Uses the same MailMessageText as the sender, so a comparison shows that the text crossed TLS
    // unchanged, not that its layout is right; the plain dialogue's test spells the layout out.
    // The clock must still give the date of the sending.
    return MailMessageText(sender.Job(), MailDateText(clock_.Now()), {"", "nas01", "nas01.example.test"});
  }

  FakeClock clock_;
  FakeEsmtpNetwork net_;
  CLoopbackTls tls_;
  CEnglishMailStrings strings_;
};

TEST_F(SubmissionTest, StartTlsThenAuthThenTheDialogueOfOld) {
  net_.Serve(kPort, Server());
  CMailSender sender(Platform());
  Prepare(sender, Security(kSmtpSecurityStartTls));
  SubmissionReport report;
  ASSERT_TRUE(SmtpSubmit(sender.Job(), Platform(), "ops@example.test", &report));
  EXPECT_EQ(report.failed, SubmissionStep::kNone);
  EXPECT_EQ(report.protocol, kTlsProtocol12);
  EXPECT_STREQ(report.mechanism, "PLAIN");

  const auto log = net_.Connections();
  ASSERT_EQ(log.size(), 1u);
  const EsmtpLog& c = log[0];
  // EHLO stands in both lists, because the client repeats it inside TLS and ignores the first
  // offer.
  EXPECT_EQ(c.clear, (std::vector<std::string>{kEhlo, "STARTTLS"}));
  EXPECT_EQ(c.secure, Join({kEhlo, kPlainAuth}, kMessageCommands));
  EXPECT_EQ(c.serverName, kServer);
  EXPECT_EQ(c.credentials, std::vector<std::string>{"alerts@example.test:app-password"});
  EXPECT_TRUE(c.authenticated);
  EXPECT_EQ(WithoutMessageId(c.message), Message(sender));
  EXPECT_TRUE(c.closeAlert);
  // After STARTTLS nothing crosses in the clear: not the credentials, not
  // the envelope, not the text.
  const std::string afterStartTls = c.wire.substr(c.wire.find("STARTTLS\r\n") + 10);
  // The 10 above is the length of "STARTTLS" with its CR LF. The encoded command is searched for
  // as well as the password, since Base64 would hide the password from a plain search.
  for (const std::string& text :
       {std::string("app-password"), kPlainAuth, std::string("MAIL FROM"), std::string("disk failed")}) {
    EXPECT_EQ(afterStartTls.find(text), std::string::npos) << text;
  }
}

TEST_F(SubmissionTest, TlsFromConnectWithLoginOnlyByteByByte) {
  EsmtpBehaviour b = Server(true);
  // With LOGIN as the only mechanism Authenticate passes over PLAIN; the lower case shows that the
  // offer is matched in any case.
  b.mechanisms = "login";
  b.chunk = 1;          // every reply and record in pieces
  b.tls.ticket = true;  // a handshake message before the greeting
  // With three plain bytes to a record at most, even a bare "220" and its CR LF, five bytes, need
  // two records, so replies have to be put together across records.
  b.tls.maxRecordPlain = 3;
  net_.Serve(kPort, b);
  CMailSender sender(Platform());
  Prepare(sender, Security(kSmtpSecurityImplicitTls));
  SubmissionReport report;
  ASSERT_TRUE(SmtpSubmit(sender.Job(), Platform(), "ops@example.test", &report));
  EXPECT_STREQ(report.mechanism, "LOGIN");
  const EsmtpLog c = net_.Connections().at(0);
  // TLS starts with the first byte here, so not even an EHLO may appear in the clear.
  EXPECT_TRUE(c.clear.empty());
  EXPECT_EQ(c.secure,
            Join({kEhlo, "AUTH LOGIN", Base64("alerts@example.test"), Base64("app-password")}, kMessageCommands));
  EXPECT_TRUE(c.authenticated);
  EXPECT_EQ(WithoutMessageId(c.message), Message(sender));
}

// The server is the one that accepts PLAIN in the STARTTLS test, and the settings hold a user and
// a password; with dwAuth 0 no AUTH command may follow all the same.
TEST_F(SubmissionTest, WithoutAuthenticationOnlyTheEncryption) {
  net_.Serve(kPort, Server());
  CMailSender sender(Platform());
  Prepare(sender, Security(kSmtpSecurityStartTls, 0));
  SubmissionReport report;
  ASSERT_TRUE(SmtpSubmit(sender.Job(), Platform(), "ops@example.test", &report));
  EXPECT_STREQ(report.mechanism, "");
  EXPECT_EQ(net_.Connections().at(0).secure, Join({kEhlo}, kMessageCommands));
}

// Whatever the server does, nothing goes in the clear after the greeting
// but EHLO and STARTTLS, credentials reach only a server whose certificate
// passed, and no message goes where a rule failed.
TEST_F(SubmissionTest, RulesThatHoldWhateverTheServerDoes) {
  struct Case {
    const char* name;
    // Breaks one thing, on the server's side or in the settings, in a set-up that otherwise works,
    // so that the failure seen belongs to that rule.
    std::function<void(EsmtpBehaviour&, SMTPSECURITY&)> change;
    SubmissionStep step;
    // 0 where the server's words ended the dialogue, or else the number of the failed handshake or
    // check.
    uint32_t error;
    bool credentialsSent;
    // Only the row without an offer of STARTTLS has 1, because the command is then never sent.
    size_t clearLines = 2;  // EHLO and STARTTLS
  };
  const std::vector<Case> cases = {
      {"STARTTLS not offered, AUTH offered in the clear",
       [](EsmtpBehaviour& b, SMTPSECURITY&) {
         // The tempting case: the server would take credentials in the clear, and the client must
         // still leave with nothing but QUIT.
         b.offerStartTls = false;
         b.authInClear = true;
       },
       SubmissionStep::kStartTls, 0, false, 1},
      {"STARTTLS refused", [](EsmtpBehaviour& b, SMTPSECURITY&) { b.startTlsReply = "454 4.7.0 TLS not available"; },
       SubmissionStep::kStartTls, 0, false},
      {"server speaks ahead of the handshake",
       [](EsmtpBehaviour& b, SMTPSECURITY&) { b.aheadOfHandshake = "250-AUTH PLAIN\r\n250 injected\r\n"; },
       SubmissionStep::kStartTls, 0, false},
      {"handshake refused", [](EsmtpBehaviour& b, SMTPSECURITY&) { b.tls.refuse = true; }, SubmissionStep::kHandshake,
       0x80090326, false},
      {"TLS 1.1", [](EsmtpBehaviour& b, SMTPSECURITY&) { b.tls.version = 2; }, SubmissionStep::kProtocol,
       kTlsProtocolTooOld, false},
      {"untrusted certificate",
       [](EsmtpBehaviour& b, SMTPSECURITY&) { b.tls.certificate = LoopbackCertificate(kServer, false, kDigestHex); },
       SubmissionStep::kCertificate, kTlsCertUntrustedRoot, false},
      {"certificate of another name",
       [](EsmtpBehaviour& b, SMTPSECURITY&) {
         // Trusted and with the usual fingerprint, so only the name can make it fail; the settings
         // name no fingerprint in this row.
         b.tls.certificate = LoopbackCertificate("relay.example.test", true, kDigestHex);
       },
       SubmissionStep::kCertificate, kTlsCertNameMismatch, false},
      {"trusted certificate, but not the one named",
       [](EsmtpBehaviour&, SMTPSECURITY& s) {
         // The server's certificate would pass the machine's check, so this fails only because the
         // fingerprint is compared instead.
         s.bHasCertSha256 = 1;
         ParseCertSha256(kOtherHex.c_str(), s.abCertSha256);
       },
       SubmissionStep::kCertificate, kTlsCertNotNamed, false},
      {"no mechanism in common", [](EsmtpBehaviour& b, SMTPSECURITY&) { b.mechanisms = "CRAM-MD5 XOAUTH2"; },
       SubmissionStep::kAuth, 0, false},
      {"wrong password", [](EsmtpBehaviour& b, SMTPSECURITY&) { b.password = "changed"; }, SubmissionStep::kAuth, 0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A network for each row, so that at(0) below is this row's connection and no behaviour is
    // left over from the row before.
    FakeEsmtpNetwork net;
    EsmtpBehaviour b = Server();
    SMTPSECURITY security = Security(kSmtpSecurityStartTls);
    c.change(b, security);
    net.Serve(kPort, b);
    CMailSender sender(MailPlatform{&net, &clock_, &strings_, 2000, &tls_});
    Prepare(sender, security);
    SubmissionReport report;
    EXPECT_FALSE(
        SmtpSubmit(sender.Job(), MailPlatform{&net, &clock_, &strings_, 2000, &tls_}, "ops@example.test", &report));
    EXPECT_EQ(report.failed, c.step);
    EXPECT_EQ(report.error, c.error);
    const EsmtpLog log = net.Connections().at(0);
    const std::vector<std::string> clear = {kEhlo, "STARTTLS"};
    // 1 keeps EHLO alone, 2 keeps EHLO and STARTTLS.
    std::vector<std::string> expectedClear(clear.begin(), clear.begin() + c.clearLines);
    // A server that refused STARTTLS is told that the client goes; QUIT
    // tells nothing.
    if (c.step == SubmissionStep::kStartTls && b.aheadOfHandshake.empty()) expectedClear.push_back("QUIT");
    EXPECT_EQ(log.clear, expectedClear);
    // Only the row with the wrong password gets as far as sending credentials; its certificate has
    // passed by then.
    EXPECT_EQ(!log.credentials.empty(), c.credentialsSent);
    EXPECT_EQ(log.wire.find("MAIL FROM"), std::string::npos);
    // Covers what the search of the wire cannot: a message sent inside TLS would not be readable
    // there.
    EXPECT_TRUE(log.message.empty());
    if (!c.credentialsSent) {
      EXPECT_EQ(log.wire.find(kPlainAuth), std::string::npos);
    }
  }
}

TEST_F(SubmissionTest, NamedCertificateIsAcceptedWhateverItsChainAndName) {
  EsmtpBehaviour b = Server(true);
  // Neither trusted nor issued for kServer, so VerifyServer would refuse it; the fingerprint is
  // the only thing that fits.
  b.tls.certificate = LoopbackCertificate("relay.internal", false, kDigestHex);
  net_.Serve(kPort, b);
  SMTPSECURITY security = Security(kSmtpSecurityImplicitTls);
  security.bHasCertSha256 = 1;
  ASSERT_TRUE(ParseCertSha256(kDigestHex.c_str(), security.abCertSha256));
  CMailSender sender(Platform());
  Prepare(sender, security);
  // SendOne returns 0 for success. Going through the sender also shows that it takes the encrypted
  // dialogue by itself when the settings ask for it.
  EXPECT_EQ(sender.SendOne("ops@example.test"), 0);
  EXPECT_TRUE(net_.Connections().at(0).authenticated);
}

TEST_F(SubmissionTest, SettingsThatAreNeverUsedOpenNoConnection) {
  struct Case {
    const char* name;
    // Takes the platform too, because a missing TLS is a property of the platform and not of the
    // settings.
    std::function<void(SMTPSECURITY&, MailPlatform&)> change;
  };
  // SmtpSecurityWanted holds for every row, even the first, where dwAuth is still 1. A fault in
  // the settings must therefore fail the mail and not send it through the plain dialogue.
  const std::vector<Case> cases = {
      {"authentication without encryption", [](SMTPSECURITY& s, MailPlatform&) { s.dwSecurity = 0; }},
      {"a value that could not be read", [](SMTPSECURITY& s, MailPlatform&) { s.bUsable = 0; }},
      {"unknown security", [](SMTPSECURITY& s, MailPlatform&) { s.dwSecurity = 3; }},
      {"no TLS on this platform", [](SMTPSECURITY&, MailPlatform& p) { p.tls = nullptr; }},
      {"no user", [](SMTPSECURITY& s, MailPlatform&) { CopyField(s.szUser, ""); }},
      {"user with a line break", [](SMTPSECURITY& s, MailPlatform&) { CopyField(s.szUser, "a\r\nRCPT TO: <x@y>"); }},
      {"password with a line break", [](SMTPSECURITY& s, MailPlatform&) { CopyField(s.szPassword, "pw\n"); }},
  };
  for (const Case& c : cases) {
    FakeEsmtpNetwork net;
    net.Serve(kPort, Server());
    MailPlatform platform{&net, &clock_, &strings_, 2000, &tls_};
    SMTPSECURITY security = Security(kSmtpSecurityStartTls);
    // Has to run before the sender is built, since it may change the platform that the sender is
    // given.
    c.change(security, platform);
    CMailSender sender(platform);
    Prepare(sender, security);
    // Tried both ways: the sender reports only that it failed, while the direct call below also
    // gives the step.
    EXPECT_EQ(sender.SendOne("ops@example.test"), 1) << c.name;
    SubmissionReport report;
    EXPECT_FALSE(SmtpSubmit(sender.Job(), platform, "ops@example.test", &report)) << c.name;
    EXPECT_EQ(report.failed, SubmissionStep::kSettings) << c.name;
    // Holds for both attempts, as they share this network.
    EXPECT_TRUE(net.Connections().empty()) << c.name;
  }
}

TEST_F(SubmissionTest, HandOffCarriesTheSecurityToTheMailThread) {
  net_.Serve(kPort, Server());
  CMailSender sender(Platform());
  sender.ApplySetting(Setting());
  sender.ApplySecurity(Security(kSmtpSecurityStartTls));
  sender.SendNotification("- HDD error occurred.");
  // The mail goes out on another thread, so the log may be read only once the sender is idle.
  ASSERT_TRUE(sender.WaitIdle(600000));
  const auto log = net_.Connections();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].authenticated);
  // The empty line ends the headers, so this matches the beginning of the body and nothing in a
  // header.
  EXPECT_NE(log[0].message.find("\r\n\r\nThe following error occrred.\r\n\r\n- HDD error occurred.\r\n"),
            std::string::npos);
}

// With "SmtpSecurity" 0 and "SmtpAuth" 0 the bytes on the wire are the
// plain dialogue's, whatever else the security values hold.
TEST(PlainDialogue, ByteForByteWhenSecurityIsOff) {
  // Everything the client sends on the first connection, from a HELO without a name to QUIT. The
  // body's line ".dot" goes out as "..dot": with a single dot in front, the server would strip it,
  // and a line of one dot would end the message.
  const std::string expected =
      "HELO\r\n"
      "RSET\r\n"
      "MAIL FROM: <monitor@x>\r\n"
      "RCPT TO: <a@x>\r\n"
      "DATA\r\n"
      "DATE: Tue, 06 Mar 2007 14:03:09 +0900\r\n"
      "From: NAVLIX <monitor@x>\r\n"
      "To: a@x, b@x\r\n"
      "Subject: [TORVENIX NAVLIX Notification]\r\n"
      "Content-Type: text/plain; charset=Shift-JIS\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Transfer-Encoding: 8bit\r\n"
      "\r\n"
      "The following error occrred.\r\n"
      "\r\n"
      "- HDD error occurred.\r\n"
      "..dot\r\n"
      ".\r\n"
      "QUIT\r\n";
  // Holds a user, a password and the mark of a named certificate, yet SmtpSecurityWanted is false:
  // only dwSecurity, dwAuth and bUsable count for it.
  SMTPSECURITY named = Security(kSmtpSecurityNone, 0);
  named.bHasCertSha256 = 1;
  for (const SMTPSECURITY& security : {SMTPSECURITY{}, named}) {
    FakeClock clock;
    testing::FakeNetwork net(clock);
    CEnglishMailStrings strings;
    CLoopbackTls tls;
    CMailSender sender(MailPlatform{&net, &clock, &strings, 2000, &tls});
    SETTINGINFO s;
    std::memset(&s, 0, sizeof(s));
    CopyField(s.m_szMailFromAddr, "monitor@x");
    CopyField(s.m_szMailToAddr, "a@x, b@x");
    CopyField(s.m_szSMTPServerAddr, "smtp.example");
    s.m_nSMTPPortNo = 25;
    s.enable_mail = 1;
    sender.ApplySetting(s);
    sender.ApplySecurity(security);
    // The second line begins with a dot to bring the dot-stuffing into play.
    sender.SendNotification("- HDD error occurred.\r\n.dot");
    ASSERT_TRUE(sender.WaitIdle(600000));
    const auto log = net.Connections();
    // Two addresses in the setting make two connections, one for each recipient.
    ASSERT_EQ(log.size(), 2u);
    // Each message has a Message-ID of its own, after the other headers.
    EXPECT_NE(log[0].received.find("Content-Transfer-Encoding: 8bit\r\nMessage-ID: <"), std::string::npos);
    EXPECT_EQ(WithoutMessageId(log[0].received), expected);
    std::string second = expected;
    // Only the envelope differs between the two. The search includes "DATA" to land on the RCPT TO
    // line, and 5 is the length of "<a@x>"; the "To:" header names both recipients in either
    // message.
    second.replace(second.find("<a@x>\r\nDATA"), 5, "<b@x>");
    EXPECT_EQ(WithoutMessageId(log[1].received), second);
    // The platform has a TLS, but the plain dialogue must not ask it for a connection to any
    // server.
    EXPECT_TRUE(tls.ServerNames().empty());
  }
}

}  // namespace
}  // namespace kovan
