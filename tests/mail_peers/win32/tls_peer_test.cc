// The encrypted dialogue through Schannel against real submission servers
// (aiosmtpd, tls_sink.py) that require STARTTLS or TLS from connect and
// SMTP AUTH, with certificates made by the test run: "server" issued by the
// run's authority, which the run has put among the prefix's trusted roots
// (trust_root), and "other", self-signed. KOVAN_TLS_PEERS names the
// servers' directory (tls_peers.py).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/mail/smtp_submission.h"
#include "service/mail/win32/schannel_tls.h"
#include "service/mail/win32/winsock_network.h"
#include "tests/mail_peers/peer_files.h"

namespace kovan {
namespace {

namespace fs = std::filesystem;

using testing::Lines;
using testing::ReadAll;

// The search with rfind at position 0 tries the start of the line and nowhere else, so "LOGIN"
// matches "LOGIN user ok" but not "AUTH LOGIN".
bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// The servers outlive a single test and their logs keep growing, so each test notes the log
// lengths in SetUp and judges what was appended since. Submit makes one attempt and fills the
// report with the client's view; NewLines gives the server's view of the same attempt.
class TlsPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("KOVAN_TLS_PEERS");
    ASSERT_NE(dir, nullptr) << "KOVAN_TLS_PEERS is not set: the TLS peers were not started";
    dir_ = std::string("Z:") + dir;  // the Unix path through Wine's drive of the root
    for (const std::string& line : Lines(dir_ / "tls.env")) {
      // The split is at the first '=', so a value may itself contain one; a line without any is
      // skipped.
      const size_t eq = line.find('=');
      if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // A missing tls.env reads as no lines at all, and operator[] then yields an empty string, so
    // this one check covers both a missing file and a missing entry.
    ASSERT_FALSE(env_["starttls"].empty()) << (dir_ / "tls.env").string();
    // Must run before the test connects anywhere. A log that does not exist yet counts as 0 lines.
    for (const char* name : {"starttls", "starttls_login", "smtps", "smtps_other", "smtps_tls11"}) {
      baseline_[name] = Lines(Log(name)).size();
    }
  }

  fs::path Log(const std::string& server) { return dir_ / "servers" / (server + ".log"); }
  // The server's log lines since the test began.
  std::vector<std::string> NewLines(const std::string& server) {
    // With a baseline of 9 and 18 lines now, the last 9 are returned. The min keeps the start
    // inside the vector should the log be shorter than its baseline.
    const std::vector<std::string> all = Lines(Log(server));
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(baseline_[server], all.size())),
                                    all.end());
  }

  // The job names no certificate by itself, so it depends on the machine's roots and on host
  // matching the certificate; call Name to accept one particular certificate instead. The port
  // comes from tls.env, and std::stoi throws when the server has no entry there.
  MAILJOB Job(const std::string& server, uint32_t security, const char* host = "localhost") {
    MAILJOB job;
    job.bEnabled = 1;
    CopyField(job.szSmtpServer, host);
    job.nSmtpPort = static_cast<uint32_t>(std::stoi(env_[server]));
    CopyField(job.szFrom, "monitor@kovan.test");
    CopyField(job.szTo, "ops@kovan.test");
    CopyField(job.szSubject, "[TORVENIX NAVLIX Notification]");
    // The first test looks for this text in the stored message byte for byte, spelling included.
    // The last line starts with a dot to exercise SMTP's dot stuffing.
    CopyField(job.szBody, "The following error occrred.\r\n\r\n- HDD error occurred.\r\n.dot line");
    job.security.dwSecurity = security;
    job.security.dwAuth = 1;
    CopyField(job.security.szUser, env_["user"].c_str());
    CopyField(job.security.szPassword, env_["password"].c_str());
    return job;
  }
  // Text that does not parse leaves the flag at 0, so the job then names no certificate.
  static void Name(MAILJOB& job, const std::string& hex) {
    job.security.bHasCertSha256 = ParseCertSha256(hex.c_str(), job.security.abCertSha256) ? 1 : 0;
  }

  // Startup and Cleanup bracket every attempt. If Startup fails, the result is false with the
  // report untouched, which is why tests that expect a refusal also check report.failed.
  bool Submit(const MAILJOB& job, SubmissionReport* report, ITls& tls) {
    MailPlatform platform{&net_, &clock_, &strings_, 20000, &tls};
    if (net_.Startup() != 0) return false;
    const bool ok = SmtpSubmit(job, platform, "ops@kovan.test", report);
    net_.Cleanup();
    return ok;
  }
  bool Submit(const MAILJOB& job, SubmissionReport* report) { return Submit(job, report, tls_); }

  // A message that goes through to `server`: every connection made before
  // has by then been read by it.
  void Fence(const std::string& server, const std::string& hex) {
    // The mode follows from the server's name: "starttls_login" gets STARTTLS, "smtps_other" TLS
    // from connect. The hex must be that server's own fingerprint, which lets the message through
    // even where the authority is not trusted.
    MAILJOB job = Job(server, server.rfind("starttls", 0) == 0 ? kSmtpSecurityStartTls : kSmtpSecurityImplicitTls);
    Name(job, hex);
    SubmissionReport report;
    // A fatal assertion in a helper returns from the helper alone; the calling test is marked
    // failed but goes on.
    ASSERT_TRUE(Submit(job, &report)) << int(report.failed) << " " << std::hex << report.error;
  }

  fs::path dir_;
  std::map<std::string, std::string> env_;
  std::map<std::string, size_t> baseline_;
  CWinsockNetwork net_;
  IClock& clock_ = SystemClock();
  CEnglishMailStrings strings_;
  CSchannelTls tls_;
};

TEST_F(TlsPeers, StartTlsAndAuthTrustedThroughTheMachinesRoots) {
  // Both ways of getting Schannel credentials must give the same dialogue, so the whole submission
  // runs once with each.
  CSchannelTls legacy(CSchannelTls::Credentials::kLegacy);
  for (ITls* tls : {static_cast<ITls*>(&tls_), static_cast<ITls*>(&legacy)}) {
    SubmissionReport report;
    ASSERT_TRUE(Submit(Job("starttls", kSmtpSecurityStartTls), &report, *tls))
        << int(report.failed) << " " << std::hex << report.error;
    EXPECT_EQ(report.protocol, kTlsProtocol12);  // the newest Wine's Schannel speaks
    EXPECT_STREQ(report.mechanism, "PLAIN");
  }
  const std::vector<std::string> lines = NewLines("starttls");
  std::vector<std::string> kinds;
  for (const std::string& l : lines) kinds.push_back(l.substr(0, l.find(' ')));
  // EHLO appears twice because the client must introduce itself again once STARTTLS has encrypted
  // the connection. The full order is compared, so an AUTH before TLS, or an extra connection,
  // fails the test.
  const std::vector<std::string> one = {"CONNECT", "EHLO", "TLS", "EHLO", "AUTH", "LOGIN", "MAIL", "RCPT", "MESSAGE"};
  std::vector<std::string> two = one;
  two.insert(two.end(), one.begin(), one.end());
  EXPECT_EQ(kinds, two) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "TLS TLSv1.2"));
  EXPECT_TRUE(Has(lines, "AUTH PLAIN"));
  EXPECT_TRUE(Has(lines, "LOGIN " + env_["user"] + " ok"));
  const std::string name = net_.LocalName();
  EXPECT_TRUE(Has(lines, "EHLO " + (name.empty() ? std::string("localhost") : name)));
  // The message as the plain dialogue builds it, dots unstuffed by the server.
  const std::string last = lines.back().substr(8);
  // The 8 characters cut off above are "MESSAGE " with its space; what remains is the stored
  // file's name.
  const std::string message = ReadAll(dir_ / "servers" / "starttls" / (last + ".msg"));
  EXPECT_NE(message.find("Subject: [TORVENIX NAVLIX Notification] " + net_.ComputerName() + "\r\n"), std::string::npos)
      << message;
  // The leading blank line ties the match to the start of the body after the headers, and the
  // single dot shows that stuffing was undone.
  EXPECT_NE(message.find("\r\n\r\nThe following error occrred.\r\n\r\n- HDD error occurred.\r\n.dot line\r\n"),
            std::string::npos)
      << message;
}

// Counts the lines of the server's log since the test began that begin with
// one of the words.
size_t Count(const std::vector<std::string>& lines, std::initializer_list<const char*> words) {
  // A line is counted once per word it begins with, so words that are prefixes of each other would
  // count it twice.
  size_t n = 0;
  for (const std::string& l : lines) {
    for (const char* w : words) n += l.rfind(w, 0) == 0;
  }
  return n;
}

TEST_F(TlsPeers, CertificateOfAnUntrustedAuthorityGetsNoCredentials) {
  SubmissionReport report;
  EXPECT_FALSE(Submit(Job("smtps_other", kSmtpSecurityImplicitTls), &report));
  EXPECT_EQ(report.failed, SubmissionStep::kCertificate);
  EXPECT_EQ(report.error, kTlsCertUntrustedRoot);
  // The log is read after this send, so credentials leaked by the refused attempt would already be
  // in it.
  Fence("smtps_other", env_["other_sha256"]);
  const std::vector<std::string> lines = NewLines("smtps_other");
  // One accepted login logs an AUTH line and a LOGIN line, making 2; a leak from the refused
  // attempt would raise the count.
  EXPECT_EQ(Count(lines, {"AUTH", "LOGIN"}), 2u) << ::testing::PrintToString(lines);  // the fence's only
}

TEST_F(TlsPeers, CertificateOfAnotherNameGetsNoCredentials) {
  // Trusted, but issued for localhost, not for the address.
  SubmissionReport report;
  // Same server and port as localhost, reached by address, so the name is the one thing that
  // differs from the successful case.
  EXPECT_FALSE(Submit(Job("starttls", kSmtpSecurityStartTls, "127.0.0.1"), &report));
  EXPECT_EQ(report.failed, SubmissionStep::kCertificate);
  EXPECT_EQ(report.error, kTlsCertNameMismatch);
  Fence("starttls", env_["server_sha256"]);
  const std::vector<std::string> lines = NewLines("starttls");
  EXPECT_EQ(Count(lines, {"AUTH", "LOGIN"}), 2u) << ::testing::PrintToString(lines);
}

TEST_F(TlsPeers, LoginWhenThatIsAllTheServerOffers) {
  MAILJOB job = Job("starttls_login", kSmtpSecurityStartTls);
  Name(job, env_["server_sha256"]);
  SubmissionReport report;
  ASSERT_TRUE(Submit(job, &report)) << int(report.failed) << " " << std::hex << report.error;
  EXPECT_STREQ(report.mechanism, "LOGIN");
  const std::vector<std::string> lines = NewLines("starttls_login");
  EXPECT_TRUE(Has(lines, "AUTH LOGIN"));
  EXPECT_TRUE(Has(lines, "LOGIN " + env_["user"] + " ok"));
  EXPECT_TRUE(Has(lines, "MESSAGE"));
}

TEST_F(TlsPeers, TlsFromConnectAcceptsExactlyTheNamedCertificate) {
  MAILJOB job = Job("smtps", kSmtpSecurityImplicitTls);
  Name(job, env_["server_sha256"]);
  SubmissionReport report;
  ASSERT_TRUE(Submit(job, &report)) << int(report.failed) << " " << std::hex << report.error;
  std::vector<std::string> lines = NewLines("smtps");
  EXPECT_EQ(lines.at(1), "TLS TLSv1.2");
  EXPECT_TRUE(Has(lines, "MESSAGE"));

  // The other server's certificate is valid for the name but not the one named.
  MAILJOB other = Job("smtps_other", kSmtpSecurityImplicitTls);
  Name(other, env_["server_sha256"]);
  EXPECT_FALSE(Submit(other, &report));
  EXPECT_EQ(report.failed, SubmissionStep::kCertificate);
  // Without a named certificate this server fails as an untrusted root; with one, the mismatch is
  // what gets reported.
  EXPECT_EQ(report.error, kTlsCertNotNamed);
  Fence("smtps_other", env_["other_sha256"]);
  lines = NewLines("smtps_other");
  EXPECT_EQ(Count(lines, {"LOGIN"}), 1u) << ::testing::PrintToString(lines);  // the fence's
  EXPECT_EQ(Count(lines, {"MESSAGE"}), 1u);
}

TEST_F(TlsPeers, WrongPasswordIsRefusedAndTheNextSendGoesThrough) {
  MAILJOB job = Job("smtps", kSmtpSecurityImplicitTls);
  Name(job, env_["server_sha256"]);
  CopyField(job.security.szPassword, "not-the-password");
  SubmissionReport report;
  EXPECT_FALSE(Submit(job, &report));
  EXPECT_EQ(report.failed, SubmissionStep::kAuth);
  // Here the fence is also the second send of the test: Job fills in the right password again.
  Fence("smtps", env_["server_sha256"]);
  const std::vector<std::string> lines = NewLines("smtps");
  EXPECT_TRUE(Has(lines, "LOGIN " + env_["user"] + " bad"));
  EXPECT_TRUE(Has(lines, "LOGIN " + env_["user"] + " ok"));
  // The refused session must stop at AUTH; had it gone on to MAIL, the count would be 2.
  EXPECT_EQ(Count(lines, {"MAIL"}), 1u) << ::testing::PrintToString(lines);  // the fence's
}

TEST_F(TlsPeers, ServerOfTls11IsRefusedBeforeAnyCredential) {
  CSchannelTls legacy(CSchannelTls::Credentials::kLegacy);
  for (ITls* tls : {static_cast<ITls*>(&tls_), static_cast<ITls*>(&legacy)}) {
    MAILJOB job = Job("smtps_tls11", kSmtpSecurityImplicitTls);
    // Naming the certificate rules it out as the cause, leaving the protocol version as the reason
    // for the refusal.
    Name(job, env_["server_sha256"]);
    SubmissionReport report;
    EXPECT_FALSE(Submit(job, &report, *tls));
    // Refused in the handshake, or (where Schannel negotiates it anyway) by
    // the check of the protocol that follows.
    EXPECT_TRUE(report.failed == SubmissionStep::kHandshake || report.failed == SubmissionStep::kProtocol)
        << int(report.failed);
  }
  const std::vector<std::string> lines = NewLines("smtps_tls11");
  // With TLS from connect, EHLO is the first command sent, so its absence means the SMTP dialogue
  // never began.
  EXPECT_FALSE(Has(lines, "EHLO")) << ::testing::PrintToString(lines);
  EXPECT_FALSE(Has(lines, "LOGIN"));
}

}  // namespace
}  // namespace kovan
