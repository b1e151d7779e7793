// The real navlix-s mailing its notifications through modern submission
// servers: aiosmtpd requiring STARTTLS and AUTH on one port and TLS from
// connect and AUTH on another (tls_peers.py, in the directory
// E2E_TLS_PEERS_DIR), the server's certificate made by the run and accepted through
// its fingerprint in "SmtpCertSha256". The service runs on the enclosure
// simulator; a disk failure in its scenario is what gets mailed.
//
// The values are set as an operator sets them, in the registry; the
// password in the documented encoded form of "PASS".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "tests/e2e/service/win32/e2e_support.h"

namespace e2e {
namespace {

const Edition& ed = ThisEdition();

// Drive 0 an ordinary disk, the enclosure on drive 1.
std::string Scenario(bool disk1Failed, bool disk2Failed) {
  return std::string("drive 0 disk\ndrive 1 enclosure\n  status normal\n") +
         (disk1Failed ? "  hdd 1 connected main error\n" : "  hdd 1 connected main\n") +
         (disk2Failed ? "  hdd 2 connected error\n" : "  hdd 2 connected\n");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The body of a message as received: what follows the header.
std::string Body(const std::string& message) {
  const size_t at = message.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : message.substr(at + 4);
}

const char* const kDisk1 = "- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD1.";
const char* const kDisk2 = "- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD2.";

class MailService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RemoveServiceAndWait());
    peers_ = std::string("Z:") + E2E_TLS_PEERS_DIR;
    for (const std::string& line : Lines(ReadFileText(peers_ + "/tls.env"))) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    ASSERT_FALSE(env_["smtps"].empty()) << "the TLS peers were not started in " << peers_;
    scenario_ = WorkPath("scenario-mail.txt");
    events_ = WorkPath("events-mail.txt");
    ASSERT_TRUE(WriteFileText(scenario_, Scenario(false, false)));
    ASSERT_TRUE(SetString(ed.key, "Simulator", scenario_));
    ASSERT_TRUE(SetString(ed.key, "EventCopy", events_));
    ASSERT_TRUE(SetDword(ed.key, "Interval", 3000));
  }
  void TearDown() override {
    EXPECT_TRUE(RemoveServiceAndWait());
    for (const char* name : {"Simulator", "EventCopy", "SmtpSecurity", "SmtpAuth", "SmtpUser", "SmtpPassword",
                             "SmtpCertSha256", "MailEnable"}) {
      DeleteValue(ed.key, name);
    }
  }

  // The mail values of a run against `server`, as the operator sets them.
  void Configure(const std::string& server, DWORD security, const std::string& password,
                 const std::string& fingerprint) {
    ASSERT_TRUE(SetString(ed.key, "SmtpSrv", "localhost"));
    ASSERT_TRUE(SetDword(ed.key, "SmtpPort", static_cast<DWORD>(std::stoi(env_[server]))));
    ASSERT_TRUE(SetString(ed.key, "FromAddr", "monitor@kovan.test"));
    ASSERT_TRUE(SetString(ed.key, "ToAddr", "ops@kovan.test"));
    ASSERT_TRUE(SetString(ed.key, "Pop3Srv", ""));
    ASSERT_TRUE(SetDword(ed.key, "Port", 110));
    ASSERT_TRUE(SetDword(ed.key, "Timeout", 300));
    ASSERT_TRUE(SetDword(ed.key, "PopBeforeSmtp", 0));
    ASSERT_TRUE(SetDword(ed.key, "MailEnable", 1));
    ASSERT_TRUE(SetString(ed.key, "ACCOUNT", ""));
    ASSERT_TRUE(SetString(ed.key, "PASS", ""));
    ASSERT_TRUE(SetDword(ed.key, "SmtpSecurity", security));
    ASSERT_TRUE(SetDword(ed.key, "SmtpAuth", 1));
    ASSERT_TRUE(SetString(ed.key, "SmtpUser", env_["user"]));
    ASSERT_TRUE(SetString(ed.key, "SmtpPassword", Encoded(password)));
    ASSERT_TRUE(SetString(ed.key, "SmtpCertSha256", fingerprint));
  }

  void StartService() {
    DeleteFileA(events_.c_str());
    ASSERT_EQ(RunProgram("\"" + BinPath(ed.exe) + "\" -i", 60000), 0);
    ASSERT_TRUE(WaitFor([] { return ServiceState() == SERVICE_RUNNING; }, 60000));
    // The first pass is over once the pipe answers.
    ASSERT_TRUE(Exchange(Request(0, 0)).connected);
  }

  // A settings request as the tray program sends one, carrying the mail
  // settings the registry holds for `server`: the service stores them and
  // reads the values of encryption and authentication again.
  void SendSettings(const std::string& server) {
    std::vector<uint8_t> request = Request(1, 3000);
    const auto put = [&](size_t at, const std::string& text) { std::copy(text.begin(), text.end(), &request[at]); };
    const auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) request[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    constexpr size_t kSetting = 5;  // SETTINGINFO in the request
    put(kSetting + 0, "monitor@kovan.test");
    put(kSetting + 256, "ops@kovan.test");
    put(kSetting + 2816, "localhost");
    put32(kSetting + 3840, static_cast<uint32_t>(std::stoi(env_[server])));
    put32(kSetting + 3844, 110);
    put32(kSetting + 3852, 300);
    put32(kSetting + 3860, 1);  // mail on
    const Reply r = Exchange(request);
    ASSERT_TRUE(r.ended);
    ASSERT_EQ(r.bytes.size(), ed.responseSize);
  }

  std::vector<std::string> ServerLog(const std::string& server) {
    return Lines(ReadFileText(peers_ + "/servers/" + server + ".log"));
  }
  // The log lines of `server` from line `from` on.
  std::vector<std::string> Since(const std::string& server, size_t from) {
    const std::vector<std::string> all = ServerLog(server);
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }
  static size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  // Waits for a message to `server` (after log line `from`) whose body holds
  // `text`, and gives it.
  std::string WaitForMessage(const std::string& server, size_t from, const std::string& text) {
    std::string found;
    WaitFor(
        [&] {
          for (const std::string& l : Since(server, from)) {
            if (l.rfind("MESSAGE ", 0) != 0) continue;
            const std::string m = ReadFileText(peers_ + "/servers/" + server + "/" + l.substr(8) + ".msg");
            if (m.find(text) != std::string::npos) found = m;
          }
          return !found.empty();
        },
        90000);
    return found;
  }

  std::string peers_;
  std::map<std::string, std::string> env_;
  std::string scenario_;
  std::string events_;
};

TEST_F(MailService, DiskFailureArrivesAsTheSameMailThroughEitherServer) {
  std::map<std::string, std::string> bodies;
  for (const auto& [server, security] : {std::pair<std::string, DWORD>{"starttls", 1}, {"smtps", 2}}) {
    SCOPED_TRACE(server);
    Configure(server, security, env_["password"], env_["server_sha256"]);
    ASSERT_TRUE(WriteFileText(scenario_, Scenario(false, false)));
    const size_t from = ServerLog(server).size();
    StartService();
    ASSERT_TRUE(WriteFileText(scenario_, Scenario(true, false)));
    const std::string message = WaitForMessage(server, from, kDisk1);
    ASSERT_FALSE(message.empty()) << ::testing::PrintToString(Since(server, from));
    EXPECT_NE(message.find("\r\nSubject: [TORVENIX NAVLIX Notification]\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("\r\nFrom: NAVLIX <monitor@kovan.test>\r\n"), std::string::npos) << message;
    bodies[server] = Body(message);

    // What the server saw: the handshake before anything but EHLO and
    // STARTTLS, then the login.
    std::vector<std::string> kinds;
    for (const std::string& l : Since(server, from)) kinds.push_back(l.substr(0, l.find(' ')));
    const std::vector<std::string> expected =
        security == 1
            ? std::vector<std::string>{"CONNECT", "EHLO", "TLS", "EHLO", "AUTH", "LOGIN", "MAIL", "RCPT", "MESSAGE"}
            : std::vector<std::string>{"CONNECT", "TLS", "EHLO", "AUTH", "LOGIN", "MAIL", "RCPT", "MESSAGE"};
    EXPECT_EQ(kinds, expected) << ::testing::PrintToString(Since(server, from));
    EXPECT_EQ(Count(Since(server, from), "LOGIN " + env_["user"] + " ok"), 1u);
    ASSERT_TRUE(RemoveServiceAndWait());
  }
  EXPECT_EQ(bodies["starttls"], bodies["smtps"]);
  EXPECT_EQ(bodies["starttls"].rfind(std::string("The following error occrred.\r\n\r\n\r\n") + kDisk1, 0), 0u)
      << bodies["starttls"];
}

TEST_F(MailService, WrongPasswordFailsAndTheNextNotificationGoesOut) {
  Configure("smtps", 2, "not-the-password", env_["server_sha256"]);
  const size_t from = ServerLog("smtps").size();
  StartService();
  ASSERT_TRUE(WriteFileText(scenario_, Scenario(true, false)));
  ASSERT_TRUE(WaitFor([&] { return Count(Since("smtps", from), "LOGIN " + env_["user"] + " bad") == 1; }, 90000))
      << ::testing::PrintToString(Since("smtps", from));

  // The operator mends the password; the tray program sends its settings.
  ASSERT_TRUE(SetString(ed.key, "SmtpPassword", Encoded(env_["password"])));
  SendSettings("smtps");
  ASSERT_TRUE(WriteFileText(scenario_, Scenario(true, true)));
  const std::string message = WaitForMessage("smtps", from, kDisk2);
  ASSERT_FALSE(message.empty()) << ::testing::PrintToString(Since("smtps", from));
  const std::vector<std::string> lines = Since("smtps", from);
  EXPECT_EQ(Count(lines, "MAIL"), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(Count(lines, "LOGIN " + env_["user"] + " ok"), 1u);
  // Neither password shows in the events the service wrote.
  const std::string events = ReadFileText(events_);
  EXPECT_EQ(events.find(env_["password"]), std::string::npos);
  EXPECT_EQ(events.find("not-the-password"), std::string::npos);
}

TEST_F(MailService, CertificateThatIsNotTheNamedOneGetsNoCredentialsAndNoMail) {
  // smtps_other's certificate is not the one the fingerprint names.
  Configure("smtps_other", 2, env_["password"], env_["server_sha256"]);
  const size_t from = ServerLog("smtps_other").size();
  StartService();
  ASSERT_TRUE(WriteFileText(scenario_, Scenario(true, false)));
  // The service came, went through the handshake and left.
  ASSERT_TRUE(WaitFor([&] { return Count(Since("smtps_other", from), "TLS") == 1; }, 90000))
      << ::testing::PrintToString(Since("smtps_other", from));

  // Naming that server's own certificate lets the next notification through:
  // by then the server has read whatever the first connection sent.
  ASSERT_TRUE(SetString(ed.key, "SmtpCertSha256", env_["other_sha256"]));
  SendSettings("smtps_other");
  ASSERT_TRUE(WriteFileText(scenario_, Scenario(true, true)));
  const std::string message = WaitForMessage("smtps_other", from, kDisk2);
  ASSERT_FALSE(message.empty()) << ::testing::PrintToString(Since("smtps_other", from));
  const std::vector<std::string> lines = Since("smtps_other", from);
  EXPECT_EQ(Count(lines, "CONNECT"), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(Count(lines, "EHLO"), 1u);  // the second connection's only
  EXPECT_EQ(Count(lines, "LOGIN"), 1u);
  EXPECT_EQ(Count(lines, "MESSAGE"), 1u);
}

}  // namespace
}  // namespace e2e
