// The engine's own mail sender with the values of encryption and
// authentication: read with the mail settings at start and again whenever
// settings arrive, and used by the hand-off of a notification.
#include <gtest/gtest.h>

#include "common/platform/clock_fake.h"
#include "common/platform/registry_memory.h"
#include "common/report.h"
#include "service/enclosure/simulator.h"
#include "service/engine/engine_mail_sender.h"
#include "service/engine/status_monitor.h"
#include "service/host/monitor_pipe_engine.h"
#include "service/mail/esmtp_fake.h"
#include "service/mail/mail_fake.h"
#include "service/mail/tls_loopback.h"
#include "service/pipe/request_handler.h"
#include "service/settings/settings_store.h"

#if !KOVAN_MONITOR_EDITION
namespace kovan {
namespace {

using testing::CFakeClock;

// Command 1 as the pipe server runs it: the request handler's path.
void RunSettingsRequest(CStatusMonitor& engine, const PIPEREQUEST& request, PIPERESPONSE* response) {
  CMonitorPipeEngine pipe(engine);
  ASSERT_EQ(ProcessRequest(pipe, request, static_cast<uint32_t>(kRequestSize), response, nullptr, 0),
            RequestOutcome::kResponse);
}

using testing::EsmtpBehaviour;
using testing::EsmtpLog;

constexpr uint16_t kSubmission = 587;
constexpr uint16_t kSmtps = 465;
const std::string kDigestHex(64, 'c');

class EngineSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetReporting({&messages_, &events_, nullptr});
    const char* k = kRegistryKey;
    registry_.PutDword(k, "Interval", 5000);
    registry_.PutString(k, "SmtpSrv", "smtp.example.test");
    registry_.PutString(k, "Pop3Srv", "");
    registry_.PutString(k, "ToAddr", "ops@example.test");
    registry_.PutString(k, "FromAddr", "monitor@example.test");
    registry_.PutDword(k, "Port", 110);
    registry_.PutDword(k, "SmtpPort", kSubmission);
    registry_.PutDword(k, "Timeout", 300);
    registry_.PutDword(k, "PopBeforeSmtp", 0);
    registry_.PutDword(k, "MailEnable", 1);
    registry_.PutString(k, "ACCOUNT", "");
    registry_.PutString(k, "PASS", "");
    registry_.PutDword(k, "SmtpSecurity", 1);
    registry_.PutDword(k, "SmtpAuth", 1);
    registry_.PutString(k, "SmtpUser", "alerts@example.test");
    registry_.PutString(k, "SmtpPassword", EncodeSecret("app-password", 255));

    EsmtpBehaviour b;
    b.tls.certificate = LoopbackCertificate("smtp.example.test", true, kDigestHex);
    net_.Serve(kSubmission, b);
    b.implicitTls = true;
    b.tls.certificate = LoopbackCertificate("relay.internal", false, kDigestHex);
    net_.Serve(kSmtps, b);

    SimDrive d;
    d.kind = SimDriveKind::kEnclosure;
    d.model = kSimDefaultModel;
    d.revision = kSimDefaultRevision;
    d.enclosure.disks[0].flags = kHddConnected | kHddMain;
    d.enclosure.disks[1].flags = kHddConnected;
    sim_.Update([&](SimScenario& s) { s.drives[0] = d; });
  }
  void TearDown() override {
    engine_.reset();
    SetReporting(previous_);
  }

  void Start() {
    clock_.SetAutoAdvance(true);
    MonitorEnvironment env;
    env.drives = &sim_;
    env.settings = &settings_;
    env.clock = &clock_;
    env.mail = &mail_;
    env.startThreads = false;
    engine_ = std::make_unique<CStatusMonitor>(env);
    ASSERT_TRUE(engine_->Initialize());
  }

  // Fails a disk and waits for the mail thread to end.
  std::vector<EsmtpLog> Notify(int disk, size_t connections) {
    sim_.Update([&](SimScenario& s) { s.drives[0].enclosure.disks[disk].flags |= kHddError; });
    engine_->MonitorStatus();
    EXPECT_TRUE(mail_.Sender().WaitIdle(600000));

    EXPECT_EQ(net_.Connections().size(), connections);
    return net_.Connections();
  }

  void SettingsRequest() {
    PIPEREQUEST request{};
    request.Command = CMD_SETTING;
    request.Argument = 5000;
    CopyField(request.Setting.m_szMailFromAddr, "monitor@example.test");
    CopyField(request.Setting.m_szMailToAddr, "ops@example.test");
    CopyField(request.Setting.m_szSMTPServerAddr, "smtp.example.test");
    request.Setting.m_nSMTPPortNo = kSmtps;
    request.Setting.m_nPOP3PortNo = 110;
    request.Setting.enable_mail = 1;
    PIPERESPONSE response{};
    RunSettingsRequest(*engine_, request, &response);
  }

  CFakeClock clock_{{2026, 1, 5, 1, 12, 0, 0}};
  CEnclosureSimulator sim_{[this](uint32_t ms) { clock_.Sleep(ms); }};
  CMemoryRegistry registry_;
  CSettingsStore settings_{registry_};
  testing::FakeClock mailClock_;
  testing::FakeEsmtpNetwork net_;
  CLoopbackTls tls_;
  CEnglishMailStrings strings_;
  // The mail sender the service's engine makes for itself, given here so
  // the test can wait for its thread.
  CEngineMailSender mail_{MailPlatform{&net_, &mailClock_, &strings_, 2000, &tls_}};
  CTableMessageSource messages_{ServiceMessageTable()};
  CEventRecorder events_;
  Reporting previous_;
  std::unique_ptr<CStatusMonitor> engine_;
};

TEST_F(EngineSecurityTest, ReadAtStartAndAgainWhenSettingsArrive) {
  Start();
  auto log = Notify(0, 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].port, kSubmission);
  EXPECT_EQ(log[0].clear.size(), 2u);  // EHLO, STARTTLS
  EXPECT_TRUE(log[0].authenticated);
  EXPECT_NE(log[0].message.find("- HDD error occurred on PhysicalDrive0 RAID Hard disk HDD1."), std::string::npos);

  // The operator changes the values, then the tray program sends settings:
  // the next mail goes by TLS from connect to the relay named by its
  // certificate.
  registry_.PutDword(kRegistryKey, "SmtpSecurity", 2);
  registry_.PutString(kRegistryKey, "SmtpCertSha256", kDigestHex);
  SettingsRequest();
  // The request named another port: the password stored for the first one
  // is entered again for it.
  EXPECT_EQ(registry_.GetString(kRegistryKey, "SmtpPassword"), "");
  registry_.PutString(kRegistryKey, "SmtpPassword", EncodeSecret("app-password", 255));
  SettingsRequest();
  log = Notify(1, 2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].port, kSmtps);
  EXPECT_TRUE(log[1].clear.empty());
  EXPECT_TRUE(log[1].authenticated);
  EXPECT_NE(log[1].message.find("Hard disk HDD2."), std::string::npos);
}

TEST_F(EngineSecurityTest, UnusableValueWhenSettingsArriveIsReportedAndStopsTheMail) {
  Start();
  registry_.PutDword(kRegistryKey, "SmtpSecurity", 7);
  SettingsRequest();
  bool reported = false;
  for (const RecordedEvent& e : events_.Events()) {
    if (e.strings.size() == 3 && e.strings[0].rfind("Error occurred during service running.", 0) == 0 &&
        e.strings[0].find("RegQueryValueEx(SmtpSecurity)") != std::string::npos && e.strings[1] == "13") {
      reported = true;
    }
  }
  EXPECT_TRUE(reported);
  sim_.Update([&](SimScenario& s) { s.drives[0].enclosure.disks[0].flags |= kHddError; });
  engine_->MonitorStatus();
  auto failed = [&] {
    for (const RecordedEvent& e : events_.Events()) {
      if (e.strings[0].find("Mail to ops@example.test ") != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(mail_.Sender().WaitAttempted(mail_.LastHandOff(), 600000));
  EXPECT_TRUE(failed());
  EXPECT_TRUE(net_.Connections().empty());
  // Mended (the request named another port: the password too): what
  // waited goes out at once.
  registry_.PutDword(kRegistryKey, "SmtpSecurity", 2);
  registry_.PutString(kRegistryKey, "SmtpCertSha256", kDigestHex);
  registry_.PutString(kRegistryKey, "SmtpPassword", EncodeSecret("app-password", 255));
  SettingsRequest();
  EXPECT_TRUE(mail_.Sender().WaitIdle(600000));
  ASSERT_EQ(net_.Connections().size(), 1u);
  EXPECT_NE(net_.Connections()[0].message.find("Hard disk HDD1."), std::string::npos);
}

// The stored AUTH password goes only to the server and port it was stored
// for: a settings request that names another one leaves it unusable until
// it is entered again, and mail fails saying so.
TEST_F(EngineSecurityTest, AnotherServerInARequestGetsNoStoredPassword) {
  Start();
  SettingsRequest();  // the port of TLS from connect, and its certificate not named
  EXPECT_EQ(registry_.GetString(kRegistryKey, "SmtpPassword"), "");
  sim_.Update([&](SimScenario& s) { s.drives[0].enclosure.disks[0].flags |= kHddError; });
  engine_->MonitorStatus();
  ASSERT_TRUE(mail_.Sender().WaitAttempted(mail_.LastHandOff(), 600000));
  EXPECT_TRUE(net_.Connections().empty());
  bool reported = false;
  for (const RecordedEvent& e : events_.Events()) {
    reported |= e.strings[0].find("the SMTP AUTH password must be entered again") != std::string::npos;
  }
  EXPECT_TRUE(reported);
  // Entered again: the waiting notification goes out with it.
  registry_.PutString(kRegistryKey, "SmtpPassword", EncodeSecret("app-password", 255));
  registry_.PutDword(kRegistryKey, "SmtpSecurity", 2);
  registry_.PutString(kRegistryKey, "SmtpCertSha256", kDigestHex);
  SettingsRequest();
  EXPECT_TRUE(mail_.Sender().WaitIdle(600000));
  ASSERT_EQ(net_.Connections().size(), 1u);
  EXPECT_TRUE(net_.Connections()[0].authenticated);
}

}  // namespace
}  // namespace kovan
#endif
