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

// The enclosure of Scenario() with a temperature fault on bay 1.
std::string HotScenario() { return Scenario(false, false) + "  bay 1 temp-error temp 68\n"; }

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
                             "SmtpCertSha256", "MailEnable", "TempShtDwn"}) {
      DeleteValue(ed.key, name);
    }
    for (const char* server : {"starttls", "smtps"}) {
      DeleteFileA((peers_ + "/servers/" + server + ".refuse-rcpt").c_str());
      DeleteFileA((peers_ + "/servers/" + server + ".require-message-id").c_str());
    }
  }

  // A value of the service's mail health (0 when not there).
  static DWORD Health(const char* name) {
    DWORD value = 0;
    GetDword((std::string(ed.key) + "\\MailHealth").c_str(), name, &value);
    return value;
  }
  // Runs navlixctl with arguments; its exit code, its output in *out.
  int Ctl(const std::string& args, std::string* out) {
    const std::string file = WorkPath("ctl-mail.txt");
    DeleteFileA(file.c_str());
    const int code =
        RunProgram("cmd /c \"\"" + BinPath("navlixctl.exe") + "\" " + args + " > \"" + file + "\"\"", 60000);
    *out = ReadFileText(file);
    return code;
  }
  bool EventsHave(const std::string& text) { return ReadFileText(events_).find(text) != std::string::npos; }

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
    // The subject names the computer after its text.
    EXPECT_NE(message.find("\r\nSubject: [TORVENIX NAVLIX Notification] "), std::string::npos) << message;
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

TEST_F(MailService, WrongPasswordFailsIsReportedAndRetriedOnceMended) {
  Configure("smtps", 2, "not-the-password", env_["server_sha256"]);
  const size_t from = ServerLog("smtps").size();
  StartService();
  ASSERT_TRUE(WriteFileText(scenario_, Scenario(true, false)));
  ASSERT_TRUE(WaitFor([&] { return Count(Since("smtps", from), "LOGIN " + env_["user"] + " bad") == 1; }, 90000))
      << ::testing::PrintToString(Since("smtps", from));
  // Reported with the step and the server's reply, kept as the mail health,
  // and a warning of the check.
  ASSERT_TRUE(
      WaitFor([&] { return EventsHave("Mail to ops@kovan.test could not be delivered through localhost:"); }, 60000))
      << ReadFileText(events_);
  EXPECT_TRUE(EventsHave("the step AUTH failed (535")) << ReadFileText(events_);
  ASSERT_TRUE(WaitFor([] { return Health("ConsecutiveFailures") >= 1; }, 30000));
  EXPECT_EQ(Health("Waiting"), 1u);
  std::string out;
  EXPECT_EQ(Ctl("check", &out), 2) << out;  // the failed disk is CRITICAL; the mail is named beside it
  EXPECT_NE(out.find("ENCLOSURES CRITICAL - PhysicalDrive1 HDD1 failed"), std::string::npos) << out;
  EXPECT_NE(out.find("; mail failing - ops@kovan.test via localhost:"), std::string::npos) << out;
  EXPECT_EQ(Ctl("metrics", &out), 0);
  EXPECT_NE(out.find("\nnavlix_mail_consecutive_failures "), std::string::npos) << out;
  EXPECT_EQ(out.find("navlix_mail_last_success_timestamp_seconds"), std::string::npos) << out;

  // The operator mends the password; the tray program sends its settings:
  // the waiting notification goes out at once, then the next one.
  ASSERT_TRUE(SetString(ed.key, "SmtpPassword", Encoded(env_["password"])));
  SendSettings("smtps");
  ASSERT_FALSE(WaitForMessage("smtps", from, kDisk1).empty()) << ::testing::PrintToString(Since("smtps", from));
  ASSERT_TRUE(
      WaitFor([&] { return EventsHave("Mail to ops@kovan.test is delivered again through localhost:"); }, 60000))
      << ReadFileText(events_);
  ASSERT_TRUE(WaitFor([] { return Health("LastSuccess") != 0 && Health("ConsecutiveFailures") == 0; }, 30000));
  EXPECT_EQ(Ctl("metrics", &out), 0);
  EXPECT_NE(out.find("\nnavlix_mail_consecutive_failures 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nnavlix_mail_last_success_timestamp_seconds " + std::to_string(Health("LastSuccess")) + "\n"),
            std::string::npos)
      << out;
  ASSERT_TRUE(WriteFileText(scenario_, Scenario(true, true)));
  const std::string message = WaitForMessage("smtps", from, kDisk2);
  ASSERT_FALSE(message.empty()) << ::testing::PrintToString(Since("smtps", from));
  const std::vector<std::string> lines = Since("smtps", from);
  EXPECT_EQ(Count(lines, "MAIL"), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(Count(lines, "LOGIN " + env_["user"] + " ok"), 2u);
  // Neither password shows in the events the service wrote.
  const std::string events = ReadFileText(events_);
  EXPECT_EQ(events.find(env_["password"]), std::string::npos);
  EXPECT_EQ(events.find("not-the-password"), std::string::npos);
}

// A server that refuses every RCPT with 550, then accepts: the failure is
// reported naming RCPT TO and the reply, the check warns, and the mail goes
// out at a retry; the server then also refuses mail without a Message-ID,
// and the headers of ours are read by Python's email package.
TEST_F(MailService, RefusedRecipientIsRetriedUntilAccepted) {
  Configure("starttls", 1, env_["password"], env_["server_sha256"]);
  const std::string refuse = peers_ + "/servers/starttls.refuse-rcpt";
  ASSERT_TRUE(WriteFileText(refuse, "on\n"));
  ASSERT_TRUE(WriteFileText(peers_ + "/servers/starttls.require-message-id", "on\n"));
  const size_t from = ServerLog("starttls").size();
  StartService();
  ASSERT_TRUE(WriteFileText(scenario_, Scenario(true, false)));
  ASSERT_TRUE(
      WaitFor([&] { return EventsHave("the step RCPT TO failed (550 5.1.1 <ops@kovan.test>: Recipient"); }, 90000))
      << ReadFileText(events_) << ::testing::PrintToString(Since("starttls", from));
  std::string out;
  ASSERT_TRUE(WaitFor([] { return Health("ConsecutiveFailures") >= 1; }, 30000));
  EXPECT_EQ(Ctl("check", &out), 2) << out;  // the failed disk is CRITICAL; the mail is named beside it
  EXPECT_NE(out.find("; mail failing - ops@kovan.test via localhost:" + env_["starttls"] + " at RCPT TO: 550 5.1.1"),
            std::string::npos)
      << out;
  EXPECT_EQ(Ctl("check --no-mail", &out), 2) << out;
  EXPECT_EQ(out.find("mail failing"), std::string::npos) << out;

  // The server accepts again: the retry (a minute after the failure) delivers.
  ASSERT_TRUE(DeleteFileA(refuse.c_str()));
  const std::string message = WaitForMessage("starttls", from, kDisk1);
  ASSERT_FALSE(message.empty()) << ::testing::PrintToString(Since("starttls", from));
  EXPECT_EQ(Count(Since("starttls", from), "REFUSED"), 0u);
  ASSERT_TRUE(WaitFor([&] { return EventsHave("Mail to ops@kovan.test is delivered again"); }, 30000))
      << ReadFileText(events_);
  ASSERT_TRUE(WaitFor([] { return Health("ConsecutiveFailures") == 0 && Health("LastSuccess") != 0; }, 30000));
  EXPECT_EQ(Ctl("metrics", &out), 0);
  EXPECT_NE(out.find("\nnavlix_mail_last_success_timestamp_seconds "), std::string::npos) << out;
  EXPECT_NE(out.find("\nnavlix_mail_consecutive_failures 0\n"), std::string::npos) << out;

  // The headers as Python's email package read them.
  std::string last;
  for (const std::string& l : Since("starttls", from)) {
    if (l.rfind("MESSAGE ", 0) == 0) last = l.substr(8);
  }
  std::map<std::string, std::string> h;
  for (const std::string& line : Lines(ReadFileText(peers_ + "/servers/starttls/" + last + ".headers"))) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) h[line.substr(0, eq)] = line.substr(eq + 1);
  }
  char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof computer;
  ASSERT_TRUE(GetComputerNameA(computer, &size));
  char dns[256] = {};
  DWORD dnsSize = sizeof dns;
  ASSERT_TRUE(GetComputerNameExA(ComputerNameDnsFullyQualified, dns, &dnsSize));
  EXPECT_EQ(h["mime-version"], "1.0");
  EXPECT_EQ(h["content-transfer-encoding"], "8bit");
  EXPECT_EQ(h["subject"], std::string("[TORVENIX NAVLIX Notification] ") + computer);
  EXPECT_EQ(h["message-id"].front(), '<');
  EXPECT_NE(h["message-id"].find(std::string("@") + dns + ">"), std::string::npos) << h["message-id"];
  EXPECT_EQ(message.substr(message.size() - std::string(dns).size() - 2), std::string(dns) + "\r\n") << message;
  // Unique per message: the next alert has another.
  ASSERT_TRUE(WriteFileText(scenario_, Scenario(true, true)));
  ASSERT_FALSE(WaitForMessage("starttls", from, kDisk2).empty());
  std::string next;
  for (const std::string& l : Since("starttls", from)) {
    if (l.rfind("MESSAGE ", 0) == 0) next = l.substr(8);
  }
  const std::string nextHeaders = ReadFileText(peers_ + "/servers/starttls/" + next + ".headers");
  EXPECT_EQ(nextHeaders.find(h["message-id"]), std::string::npos) << nextHeaders;
  EXPECT_NE(nextHeaders.find("message-id=<"), std::string::npos) << nextHeaders;
}

// The temperature shutdown on simulated enclosures is recorded as an event
// instead of shutting Wine's machine down: the alert that explains it has
// reached the server by the time it is requested.
TEST_F(MailService, TemperatureShutdownWaitsForItsAlert) {
  Configure("starttls", 1, env_["password"], env_["server_sha256"]);
  ASSERT_TRUE(SetDword(ed.key, "TempShtDwn", 1));
  const size_t from = ServerLog("starttls").size();
  StartService();
  ASSERT_TRUE(WriteFileText(scenario_, HotScenario()));
  const char* const kShutdown = "The temperature shutdown would now shut the machine down";
  ASSERT_TRUE(WaitFor([&] { return EventsHave(kShutdown); }, 90000)) << ReadFileText(events_);
  // Read right after the request: the message was there before it.
  const std::vector<std::string> lines = Since("starttls", from);
  EXPECT_EQ(Count(lines, "MESSAGE"), 1u) << ::testing::PrintToString(lines);
  const std::string events = ReadFileText(events_);
  EXPECT_LT(events.find("The machine is shut down because"), events.find(kShutdown)) << events;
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

  // Naming that server's own certificate lets the waiting notification
  // through at once, then the next one: by then the server has read
  // whatever the first connection sent.
  ASSERT_TRUE(SetString(ed.key, "SmtpCertSha256", env_["other_sha256"]));
  SendSettings("smtps_other");
  ASSERT_FALSE(WaitForMessage("smtps_other", from, kDisk1).empty())
      << ::testing::PrintToString(Since("smtps_other", from));
  ASSERT_TRUE(WriteFileText(scenario_, Scenario(true, true)));
  const std::string message = WaitForMessage("smtps_other", from, kDisk2);
  ASSERT_FALSE(message.empty()) << ::testing::PrintToString(Since("smtps_other", from));
  const std::vector<std::string> lines = Since("smtps_other", from);
  // The refused one, and one for each delivery; the retries a minute apart
  // may add refused ones before the settings came.
  EXPECT_GE(Count(lines, "CONNECT"), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(Count(lines, "EHLO"), 2u);  // the deliveries' only
  EXPECT_EQ(Count(lines, "LOGIN"), 2u);
  EXPECT_EQ(Count(lines, "MESSAGE"), 2u);
}

}  // namespace
}  // namespace e2e
