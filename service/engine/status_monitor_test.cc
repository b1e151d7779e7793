#include "service/engine/status_monitor.h"

#include "service/engine/engine_fixture_test.h"

namespace kovan {
namespace {
// ---------------------------------------------------------------------------
// The first pass and the counters

TEST_F(EngineTest, NoEnclosuresOnlySetsIdToOne) {
  Start();
  EXPECT_EQ(Id(), 1u);
  EXPECT_EQ(ErrorId(), 0u);
  EXPECT_EQ(R().Count, 0);
  engine_->MonitorStatus();
  EXPECT_EQ(Id(), 1u);
  EXPECT_EQ(engine_->RecordCount(), 0u);
  // Ten drive probes, then the hint for the first pass of no enclosures.
  ASSERT_EQ(startPending_.size(), 11u);
  EXPECT_EQ(startPending_.back(), 0u);
}

TEST_F(EngineTest, FirstPassEntries) {
  struct Case {
    unsigned drive;
    uint32_t errorId;
    std::vector<uint8_t> entry;
  } cases[] = {
      {0, 0, Zero()},  // a normal enclosure on drive 0 looks like an empty slot
      {3, 1,
       [] {
         std::vector<uint8_t> e = Zero();
         e[0] = 0x03;
         return e;
       }()},
  };
  for (const Case& c : cases) {
    sim_.SetScenario({});
    Set(c.drive, Enclosure());
    Start();
    EXPECT_EQ(Id(), 2u) << c.drive;
    EXPECT_EQ(ErrorId(), c.errorId) << c.drive;
    EXPECT_EQ(Entry(0), c.entry) << c.drive;
    EXPECT_EQ(R().Count, 1);
    EXPECT_EQ(startPending_.back(), 3000u);
    const std::vector<KOVANINFO> records = engine_->Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].byDrive, c.drive);
    EXPECT_EQ(records[0].StatusBlock[0], 0xE1);  // the area went into the record
    EXPECT_TRUE(Notifications().empty());
    StopEngine();
    startPending_.clear();
  }
}

TEST_F(EngineTest, IdenticalPassesChangeNothing) {
  Set(1, Enclosure(kStatusRebuilding));
  Start();
  const PIPERESPONSE first = R();
  const size_t events = events_.Events().size();
  engine_->MonitorStatus();
  engine_->MonitorStatus();
  EXPECT_EQ(Id(), uint32_t{first.ID});
  EXPECT_EQ(ErrorId(), uint32_t{first.Summary.ErrorID});
  EXPECT_EQ(events_.Events().size(), events);
  EXPECT_TRUE(mail_.notifications.empty());
}

TEST_F(EngineTest, IdWrapsToOneNeverZero) {
  Set(0, Enclosure());
  Start();
  engine_->SetCountersForTest(0xFFFFFFFFu, 0xFFFFFFFFu);
  Change(0, [](SimEnclosure& e) { e.disks[0].flags |= kHddError; });
  engine_->MonitorStatus();
  EXPECT_EQ(Id(), 1u);
  EXPECT_EQ(ErrorId(), 0u);  // ErrorID wraps like any counter
}

TEST_F(EngineTest, DegradedAtStartShowsFourteenUntilItChanges) {
  Set(2, Enclosure(kStatusDegrading));
  Start();
  EXPECT_EQ(Entry(0)[0], 0xE2);
  EXPECT_EQ(engine_->Records()[0].StatusBlock[2] & 0x0F, 14);
  // Another change while still degrading keeps 14.
  Change(2, [](SimEnclosure& e) { e.progress = 7; });
  engine_->MonitorStatus();
  EXPECT_EQ(Entry(0)[0], 0xE2);
  // Rebuilding: 2; degrading again later: 1, not 14.
  Change(2, [](SimEnclosure& e) { e.status = kStatusRebuilding; });
  engine_->MonitorStatus();
  EXPECT_EQ(Entry(0)[0], 0x22);
  Change(2, [](SimEnclosure& e) { e.status = kStatusDegrading; });
  engine_->MonitorStatus();
  EXPECT_EQ(Entry(0)[0], 0x12);
}

TEST_F(EngineTest, GivenUpEnclosureKeepsItsErrorInTheRecord) {
  Set(1, Enclosure());
  Set(4, Enclosure());
  Start();
  const uint32_t id = Id();
  // Both reads of the status block break the vendor format: error 23.
  sim_.Update([](SimScenario& s) {
    s.drives[1].faults.push_back({SimTarget::kRead, 0xE1, SimFaultKind::kEcho, 0xE2, -1});
  });
  engine_->MonitorStatus();
  EXPECT_EQ(Id(), id + 1);
  std::vector<uint8_t> givenUp = Zero();
  givenUp[0] = 0x01;
  givenUp[kMonitorEdition ? 2 : 3] = 23;
  EXPECT_EQ(Entry(0), givenUp);
  EXPECT_EQ(Entry(1)[0], 0x04);
  EXPECT_EQ(uint32_t{engine_->Records()[0].dwError}, 23u);
  // The next change pass: seven zero bytes in its slot, the record unchanged.
  const KOVANINFO before = engine_->Records()[0];
  Change(4, [](SimEnclosure& e) { e.status = kStatusRebuilding; });
  engine_->MonitorStatus();
  EXPECT_EQ(Entry(0), Zero());
  EXPECT_EQ(Entry(1)[0], 0x24);
  EXPECT_EQ(std::memcmp(&before, &engine_->Records()[0], sizeof before), 0);
  EXPECT_EQ(R().Count, 2);
#if !KOVAN_MONITOR_EDITION
  // The give-up was entry 0: one notification line 121 with 1 and 23.
  ASSERT_EQ(mail_.notifications.size(), 1u);
  EXPECT_EQ(mail_.notifications[0], "\r\n- Access error(23) occurred on PhysicalDrive1 RAID Controller.\r\n");
#endif
}

TEST_F(EngineTest, ErrorsLeftByOtherCommandsDoNotDropAHealthyEnclosure) {
  // Discovery's first status read fails once: the first pass reads well.
  Set(1, Enclosure());
  sim_.Update([](SimScenario& s) {
    s.drives[1].faults.push_back({SimTarget::kRead, 0xE1, SimFaultKind::kCallError, 1117, 1});
  });
  Start();
  EXPECT_EQ(Entry(0)[0], 0x01);
  EXPECT_EQ(uint32_t{engine_->Records()[0].dwError}, 0u);
#if !KOVAN_MONITOR_EDITION
  // An Active Repair start, and the pause command of a rebuild pause, whose
  // open fails once: reported, and the enclosure stays monitored.
  sim_.Update([](SimScenario& s) {
    s.drives[1].faults.push_back({SimTarget::kOpen, 0, SimFaultKind::kOpenError, 5, 1});
  });
  PIPERESPONSE r{};
  engine_->StartActiveRepair(&r);
  engine_->MonitorStatus();
  Change(1, [](SimEnclosure& e) { e.status = kStatusRebuildPause; });
  engine_->MonitorStatus();
  EXPECT_EQ(Entry(0)[0], 0x31);
  sim_.Update([](SimScenario& s) {
    s.drives[1].faults.push_back({SimTarget::kOpen, 0, SimFaultKind::kOpenError, 5, 1});
  });
  engine_->MonitorStatus();  // the pause command's open fails, the reads do not
  Change(1, [](SimEnclosure& e) { e.status = kStatusRebuilding; });
  engine_->MonitorStatus();
  EXPECT_EQ(Entry(0)[0], 0x21);
  EXPECT_EQ(uint32_t{engine_->Records()[0].dwError}, 0u);
  // The rebuild pause was told; nothing about access.
  ASSERT_EQ(mail_.notifications.size(), 1u);
  EXPECT_EQ(mail_.notifications[0], "\r\n- Rebuild Pause detected on PhysicalDrive1 RAID Hard disk.\r\n");
  int controlReports = 0;
  for (const RecordedEvent& e : events_.Events()) {
    controlReports +=
        e.eventId == MSG_ERROR_EVENT && e.strings[0].find("SmartNonData") != std::string::npos && e.strings[1] == "5";
  }
  EXPECT_EQ(controlReports, 2);
#endif
  for (const RecordedEvent& e : Notifications()) EXPECT_EQ(e.strings[0].find("Access error"), std::string::npos);
}

TEST_F(EngineTest, VanishedEnclosureIsGivenUpWithErrorTwo) {
  Set(1, Enclosure());
  Set(3, Enclosure());
  Start();
  sim_.SetScenario({});  // unplugged, powered off, or an emptied scenario
  engine_->MonitorStatus();
  std::vector<uint8_t> gone1 = Zero(), gone3 = Zero();
  gone1[0] = 0x01;
  gone3[0] = 0x03;
  gone1[kMonitorEdition ? 2 : 3] = gone3[kMonitorEdition ? 2 : 3] = 2;
  EXPECT_EQ(Entry(0), gone1);
  EXPECT_EQ(Entry(1), gone3);
  EXPECT_EQ(uint32_t{engine_->Records()[1].dwError}, 2u);
#if !KOVAN_MONITOR_EDITION
  ASSERT_EQ(mail_.notifications.size(), 1u);
  EXPECT_EQ(mail_.notifications[0],
            "\r\n- Access error(2) occurred on PhysicalDrive1 RAID Controller.\r\n"
            "\r\n- Access error(2) occurred on PhysicalDrive3 RAID Controller.\r\n");
#endif
}

TEST_F(EngineTest, UnsupportedFirmwareIsReportedOnceAndDropped) {
  SimDrive old = Enclosure();
  old.revision = "1.09";
  Set(2, old);
  Start();
  EXPECT_EQ(Entry(0)[0], 0xF2);
  EXPECT_EQ(engine_->Records()[0].bSupported, 0);
  engine_->MonitorStatus();  // the slot is empty now: nothing changes
  EXPECT_EQ(Entry(0)[0], 0xF2);
#if !KOVAN_MONITOR_EDITION
  const auto ev = Notifications();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_NE(ev[0].strings[0].find("not compliant"), std::string::npos);
  EXPECT_NE(ev[1].strings[0].find("Unknown state"), std::string::npos);
#else
  EXPECT_TRUE(Notifications().empty());
#endif
}

// ---------------------------------------------------------------------------
// Notifications, mail and shutdown (manager edition)

#if !KOVAN_MONITOR_EDITION
TEST_F(EngineTest, DiskFailureOfTheFirstEnclosureIsLoggedAndMailed) {
  Set(0, Enclosure());
  Start();
  Change(0, [](SimEnclosure& e) { e.disks[1].flags |= kHddError; });
  engine_->MonitorStatus();
  EXPECT_EQ(ErrorId(), 1u);
  const auto ev = Notifications();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, EVENTLOG_ERROR_TYPE_);
  EXPECT_EQ(ev[0].strings[0], "- HDD error occurred on PhysicalDrive0 RAID Hard disk HDD2.\r\n");
  ASSERT_EQ(mail_.notifications.size(), 1u);
  EXPECT_EQ(mail_.notifications[0], "\r\n" + ev[0].strings[0]);
}

TEST_F(EngineTest, EveryEnclosureRaisesItsOwnAlerts) {
  registry_.PutDword(kRegistryKey, "TempShtDwn", 1);
  Set(0, Enclosure());
  Set(4, Enclosure());
  Start();
  // A disk failure on the second enclosure only.
  Change(4, [](SimEnclosure& e) { e.disks[1].flags |= kHddError; });
  engine_->MonitorStatus();
  auto ev = Notifications();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].strings[0], "- HDD error occurred on PhysicalDrive4 RAID Hard disk HDD2.\r\n");
  ASSERT_EQ(mail_.notifications.size(), 1u);
  EXPECT_EQ(mail_.notifications[0], "\r\n" + ev[0].strings[0]);
  EXPECT_EQ(shutdown_.count, 0);
  // Then the first one degrades: both speak, in slot order, in one text.
  Change(0, [](SimEnclosure& e) { e.status = kStatusDegrading; });
  engine_->MonitorStatus();
  ASSERT_EQ(mail_.notifications.size(), 2u);
  EXPECT_EQ(mail_.notifications[1],
            "\r\n- Degrading detected on PhysicalDrive0 RAID Hard disk.\r\n"
            "\r\n- HDD error occurred on PhysicalDrive4 RAID Hard disk HDD2.\r\n");
  // A temperature error of the second enclosure shuts the machine down.
  Change(4, [](SimEnclosure& e) { e.bayStatus[0] = 0x84; });
  engine_->MonitorStatus();
  EXPECT_EQ(Entry(1)[2], kAlarmTemperature);
  EXPECT_EQ(shutdown_.count, 1);
  ev = Notifications();
  EXPECT_EQ(ev.back().strings[0], "- HDD error occurred on PhysicalDrive4 RAID Hard disk HDD2.\r\n");
  EXPECT_EQ(ev[ev.size() - 2].strings[0],
            "- The machine is shut down because the error of the machine body went beyond the specification.\r\n");
}

TEST_F(EngineTest, TemperatureShutdownOncePerSummaryChange) {
  struct Case {
    uint32_t sw;
    int shutdowns;
    std::string event;
  } cases[] = {
      {0, 0,
       "- The machine needed to be shut down because the error of the machine body went beyond the "
       "specification.\r\n"},
      {1, 1, "- The machine is shut down because the error of the machine body went beyond the specification.\r\n"},
  };
  for (const Case& c : cases) {
    registry_.PutDword(kRegistryKey, "TempShtDwn", c.sw);
    sim_.SetScenario({});
    Set(0, Enclosure());
    events_.Clear();
    mail_.notifications.clear();
    shutdown_.count = 0;
    Start();
    Change(0, [](SimEnclosure& e) { e.bayStatus[1] = 0x84; });
    engine_->MonitorStatus();
    // The error persists; other changes of the records that leave the summary
    // as it is request nothing more.
    Change(0, [](SimEnclosure& e) { e.sensors[1][2] = 70; });
    engine_->MonitorStatus();
    engine_->MonitorStatus();
    EXPECT_EQ(shutdown_.count, c.shutdowns) << c.sw;
    const auto ev = Notifications();
    ASSERT_EQ(ev.size(), 1u) << c.sw;
    EXPECT_EQ(ev[0].strings[0], c.event);
    ASSERT_EQ(mail_.notifications.size(), 1u);
    EXPECT_NE(mail_.notifications[0].find("Please shut down the machine."), std::string::npos);
    // A further summary change with the error still there asks again.
    Change(0, [](SimEnclosure& e) { e.disks[0].flags |= kHddError; });
    engine_->MonitorStatus();
    EXPECT_EQ(shutdown_.count, c.shutdowns * 2) << c.sw;
    StopEngine();
  }
}

TEST_F(EngineTest, ActiveRepairCompletionInThePassThatSeesIt) {
  Set(0, Enclosure());
  Set(2, Enclosure());
  Start();
  auto completions = [&] {
    int n = 0;
    for (const RecordedEvent& e : Notifications()) {
      if (e.strings[0] == "- Active Repair is finished.\r\n") {
        EXPECT_EQ(e.type, EVENTLOG_INFORMATION_TYPE_);
        ++n;
      }
    }
    return n;
  };
  // The second enclosure runs Active Repair while the first stays idle.
  Change(2, [](SimEnclosure& e) { e.activeRepair = kActiveRepairRunning; });
  engine_->MonitorStatus();
  EXPECT_EQ(R().ActiveRepair, 0x40);
  Change(2, [](SimEnclosure& e) { e.activeRepair = kActiveRepairFinished; });
  engine_->MonitorStatus();  // sees it go from 1 to 3, with nothing else changing
  EXPECT_EQ(completions(), 1);
  ASSERT_EQ(mail_.notices.size(), 1u);
  EXPECT_EQ(mail_.notices[0], "- Active Repair is finished.\r\n");
  EXPECT_TRUE(mail_.notifications.empty());
  // Once per completion: later passes, with or without changes, say nothing.
  engine_->MonitorStatus();
  Change(2, [](SimEnclosure& e) { e.progress = 1; });
  engine_->MonitorStatus();
  EXPECT_EQ(completions(), 1);
  // A pass with these Active Repair states of the two enclosures.
  auto passWith = [&](uint8_t first, uint8_t second) {
    Change(0, [first](SimEnclosure& e) { e.activeRepair = first; });
    Change(2, [second](SimEnclosure& e) { e.activeRepair = second; });
    engine_->MonitorStatus();
  };
  // Both finish in the same pass: one notice each.
  passWith(kActiveRepairRunning, kActiveRepairRunning);
  passWith(kActiveRepairFinished, kActiveRepairFinished);
  EXPECT_EQ(completions(), 3);
  EXPECT_EQ(mail_.notices.size(), 3u);
  // Ended with an error (2), or stopped (0): no completion.
  passWith(kActiveRepairRunning, kActiveRepairRunning);
  passWith(kActiveRepairError, kActiveRepairIdle);
  EXPECT_EQ(completions(), 3);
}

TEST_F(EngineTest, OwnMailSenderMailsNotificationsAndTheActiveRepairNotice) {
  testing::FakeClock mailClock;
  testing::FakeNetwork net(mailClock);
  CEnglishMailStrings strings;
  const MailPlatform platform{&net, &mailClock, &strings, 2000};
  Set(0, Enclosure());
  Start(false, &platform);
  SETTINGINFO setting{};
  CopyField(setting.m_szMailFromAddr, "monitor@x");
  CopyField(setting.m_szMailToAddr, "op@x");
  CopyField(setting.m_szSMTPServerAddr, "smtp.example");
  setting.m_nSMTPPortNo = 2525;
  setting.enable_mail = 1;
  engine_->ApplySetting(setting);
  // A disk failure: handed off to the mail thread. Its connection is logged
  // when it opens, its message only once sent: wait for the thread to end
  // (it cleans up the socket library last), which also keeps it from the
  // next hand-off.
  Change(0, [](SimEnclosure& e) { e.disks[0].flags |= kHddError; });
  engine_->MonitorStatus();
  for (int i = 0; i < 60000 && net.cleanups.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto connections = net.Connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_NE(
      connections[0].message.find("The following error occrred.\r\n\r\n\r\n- HDD error occurred on PhysicalDrive0 "
                                  "RAID Hard disk HDD1."),
      std::string::npos)
      << connections[0].message;
  // The Active Repair notice goes to the mail thread too, as the whole body.
  Change(0, [](SimEnclosure& e) { e.activeRepair = kActiveRepairRunning; });
  engine_->MonitorStatus();
  const size_t before = net.Connections().size();
  Change(0, [](SimEnclosure& e) { e.activeRepair = kActiveRepairFinished; });
  engine_->MonitorStatus();
  // The dialogue is over once the mail thread has stopped the socket library.
  for (int i = 0; i < 60000 && net.cleanups.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  connections = net.Connections();
  ASSERT_EQ(connections.size(), before + 1);
  const std::string& message = connections.back().message;
  const size_t body = message.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(message.substr(body + 4), "- Active Repair is finished.\r\n\r\n");
  StopEngine();  // before the fake network goes
}

TEST_F(EngineTest, SettingsAreLoadedAppliedAndStored) {
  registry_.PutString(kRegistryKey, "SmtpSrv", "mail.example");
  Start();  // the mail settings are incomplete: not applied
  EXPECT_TRUE(mail_.applied.empty());
  PIPEREQUEST request{};
  request.Command = CMD_SETTING;
  request.Argument = 500;
  CopyField(request.Setting.m_szSMTPServerAddr, "smtp.example");
  std::memset(request.Setting.m_szMailToAddr, 'a', sizeof request.Setting.m_szMailToAddr);  // no NUL
  request.Schedule.dwEnable = 1;
  request.Schedule.dwHour = 2;
  request.TempShutdown = 1;
  PIPERESPONSE response{};
  RunSettingsRequest(*engine_, request, &response);
  EXPECT_EQ(uint32_t{response.Interval}, 3000u);
  EXPECT_EQ(registry_.GetDword(kRegistryKey, "Interval"), 3000u);
  EXPECT_EQ(registry_.GetDword(kRegistryKey, "TempShtDwn"), 1u);
  EXPECT_EQ(registry_.GetDword(kRegistryKey, "ActRprHh"), 2u);
  EXPECT_EQ(registry_.GetString(kRegistryKey, "SmtpSrv"), "smtp.example");
  EXPECT_EQ(uint32_t{response.TempShutdown}, 1u);
  EXPECT_EQ(uint32_t{response.Schedule.dwHour}, 2u);
  EXPECT_EQ(FieldLength(response.Setting.m_szMailToAddr), sizeof response.Setting.m_szMailToAddr - 1);
  ASSERT_EQ(mail_.applied.size(), 1u);
  EXPECT_STREQ(mail_.applied[0].m_szSMTPServerAddr, "smtp.example");
  PIPERESPONSE status{};
  engine_->GetStatus(&status, nullptr);
  EXPECT_EQ(uint32_t{status.Interval}, 3000u);
  EXPECT_STREQ(status.Setting.m_szSMTPServerAddr, "smtp.example");
  struct Clamp {
    uint32_t in, out;
  } clamps[] = {{1000, 3000}, {2000000, 1000000}, {3000, 3000}, {1000000, 1000000}};
  for (const Clamp& c : clamps) {
    request.Argument = c.in;
    RunSettingsRequest(*engine_, request, &response);
    EXPECT_EQ(uint32_t{response.Interval}, c.out);
  }
}
// A settings request that carries the placeholder keeps the stored password,
// in the registry and for the mail sender; any other text replaces it, the
// empty text included.
TEST_F(EngineTest, PlaceholderKeepsTheStoredPassword) {
  for (const char* name : {"SmtpSrv", "Pop3Srv", "ToAddr", "FromAddr"}) registry_.PutString(kRegistryKey, name, "x");
  for (const char* name : {"Port", "SmtpPort", "Timeout", "PopBeforeSmtp", "MailEnable"}) {
    registry_.PutDword(kRegistryKey, name, 1);
  }
  registry_.PutString(kRegistryKey, "ACCOUNT", EncodeSecret("operator", 255));
  registry_.PutString(kRegistryKey, "PASS", EncodeSecret("pop-secret", 255));
  Start();
  const struct {
    const char* sent;
    const char* kept;
  } cases[] = {{kPasswordPlaceholder, "pop-secret"},
               {"\x01\x01\x01", "\x01\x01\x01"},
               {kPasswordPlaceholder, "\x01\x01\x01"},
               {"new-pass", "new-pass"},
               {kPasswordPlaceholder, "new-pass"},
               {"", ""},
               {kPasswordPlaceholder, ""}};
  for (const auto& c : cases) {
    PIPEREQUEST request{};
    request.Command = CMD_SETTING;
    request.Argument = 5000;
    CopyField(request.Setting.m_szSMTPServerAddr, "smtp.example");
    // The POP3 server, port and account the password was stored for.
    CopyField(request.Setting.m_szPOP3ServerAddr, "x");
    CopyField(request.Setting.m_szPOP3Account, "operator");
    request.Setting.m_nPOP3PortNo = 1;
    CopyField(request.Setting.m_szPOP3Password, c.sent);
    PIPERESPONSE response{};
    RunSettingsRequest(*engine_, request, &response);
    EXPECT_EQ(registry_.GetString(kRegistryKey, "PASS"), EncodeSecret(c.kept, 255)) << c.kept;
    ASSERT_FALSE(mail_.applied.empty());
    EXPECT_STREQ(mail_.applied.back().m_szPOP3Password, c.kept);
    EXPECT_STREQ(response.Setting.m_szPOP3Password, *c.kept ? kPasswordPlaceholder : "");  // the pipe masks it
  }
  // The placeholder with another POP3 server, port or account: the stored
  // password does not go there; it is left to be entered again, and the
  // response's field is empty, as the tray's dialog then shows it.
  for (int change = 0; change < 3; ++change) {
    PIPEREQUEST request{};
    request.Command = CMD_SETTING;
    request.Argument = 5000;
    CopyField(request.Setting.m_szSMTPServerAddr, "smtp.example");
    CopyField(request.Setting.m_szPOP3ServerAddr, "x");
    CopyField(request.Setting.m_szPOP3Account, "operator");
    request.Setting.m_nPOP3PortNo = 1;
    CopyField(request.Setting.m_szPOP3Password, "pop-secret");
    PIPERESPONSE response{};
    RunSettingsRequest(*engine_, request, &response);
    ASSERT_STREQ(mail_.applied.back().m_szPOP3Password, "pop-secret");
    if (change == 0) CopyField(request.Setting.m_szPOP3ServerAddr, "collector.example");
    if (change == 1) request.Setting.m_nPOP3PortNo = 2;
    if (change == 2) CopyField(request.Setting.m_szPOP3Account, "admin");
    CopyField(request.Setting.m_szPOP3Password, kPasswordPlaceholder);
    RunSettingsRequest(*engine_, request, &response);
    EXPECT_STREQ(mail_.applied.back().m_szPOP3Password, "") << change;
    EXPECT_EQ(registry_.GetString(kRegistryKey, "PASS"), EncodeSecret("", 255)) << change;
    EXPECT_STREQ(response.Setting.m_szPOP3Password, "") << change;
  }
}

#endif

// ---------------------------------------------------------------------------
// The monitor edition's entries

TEST_F(EngineTest, MonitorEditionEntriesAndNoEvents) {
  if (!kMonitorEdition) GTEST_SKIP() << "monitor edition";
  Set(2, Enclosure());
  Start();
  Change(2, [](SimEnclosure& e) { e.disks[2].flags = kHddConnected | kHddError; });
  engine_->MonitorStatus();
  EXPECT_EQ(Entry(0), (std::vector<uint8_t>{0x02, 0x04, 0, 0, 0, 0}));
  Change(2, [](SimEnclosure& e) {
    e.disks[2].flags = kHddConnected;
    e.bayStatus[3] = 0x80 | (2 << 5) | kBayFan1;  // fan error, bay 2
  });
  engine_->MonitorStatus();
  EXPECT_EQ(Entry(0), (std::vector<uint8_t>{0x02, 0x40, 0, 0, 0, 0}));
  EXPECT_EQ(ErrorId(), 3u);
  EXPECT_TRUE(events_.Events().empty());
}

// ---------------------------------------------------------------------------
// Timing and the wait until the next pass

TEST_F(EngineTest, NextFigures) {
  Set(0, Enclosure());
  // The pass takes 800 ms of fake time (a slow status read).
  sim_.Update([](SimScenario& s) {
    s.drives[0].faults.push_back({SimTarget::kRead, 0xE1, SimFaultKind::kDelay, 800});
  });
  Start();
  clock_.Advance(1200);
  PIPERESPONSE r{};
  engine_->GetStatus(&r, nullptr);
  EXPECT_EQ(uint32_t{r.Next}, 3800u + 800u + 100u);
  EXPECT_EQ(uint32_t{r.Interval}, 5000u);
  // A pass of 3500 ms is not counted.
  sim_.Update([](SimScenario& s) { s.drives[0].faults = {{SimTarget::kRead, 0xE1, SimFaultKind::kDelay, 3500}}; });
  engine_->MonitorStatus();
  engine_->GetStatus(&r, nullptr);
  EXPECT_EQ(uint32_t{r.Next}, 5000u + 3100u);
  engine_->PostRefresh(&r);
  EXPECT_EQ(uint32_t{r.Next}, 3000u + 3000u + 100u);
}

// ---------------------------------------------------------------------------

TEST_F(EngineThreadTest, PassesAtTheIntervalAndRefreshShortensTheWait) {
  Set(0, Enclosure());
  const uint32_t t0 = clock_.TickCount();
  Start(true);
  ASSERT_EQ(Passes(), 1u);
  // The second pass follows 3000 ms after the first.
  ExpectWaitUntil(t0 + 3000);
  clock_.Advance(3000);
  WaitForPasses(2);
  ExpectWaitUntil(t0 + 3000 + 5000);
  // A refresh 500 ms after the pass: the next pass 2500 ms later.
  clock_.Advance(500);
  PIPERESPONSE r{};
  engine_->PostRefresh(&r);
  ExpectWaitUntil(t0 + 3000 + 500 + 2500);
  clock_.Advance(2499);
  EXPECT_EQ(Passes(), 2u);
  clock_.Advance(1);
  WaitForPasses(3);
  // A refresh 4 s after a pass: at once.
  ExpectWaitUntil(t0 + 6000 + 5000);
  clock_.Advance(4000);
  engine_->PostRefresh(&r);
  WaitForPasses(4);
}

TEST_F(EngineThreadTest, BuzzerOffRunsAtOnceAndKeepsThePassSchedule) {
  Set(0, Enclosure());
  Set(1, Enclosure(kStatusRebuilding));
  const uint32_t t0 = clock_.TickCount();
  Start(true);
  ExpectWaitUntil(t0 + 3000);
  clock_.Advance(3000);
  WaitForPasses(2);
  ExpectWaitUntil(t0 + 8000);
  clock_.Advance(1000);
  sim_.ClearCommands();
  PIPERESPONSE r{};
  engine_->PostBuzzerOff(&r);
  EXPECT_EQ(uint32_t{r.Next}, 4000u + 0u + 100u);  // the pass took no fake time: measured, so 0 expected
  // The buzzer-off pass runs without waiting for the clock, then the thread
  // waits for the same pass as before.
  for (int i = 0; i < 60000 && sim_.CommandLog().find("1:control 10") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(sim_.CommandLog().find("0:control 10"), std::string::npos);
  EXPECT_NE(sim_.CommandLog().find("1:control 10"), std::string::npos);
  ExpectWaitUntil(t0 + 8000);
  EXPECT_EQ(Passes(), 2u);
}

TEST_F(EngineThreadTest, BuzzerOffFloodOnASlowEnclosureDoesNotHoldThePassesOff) {
  Set(0, Enclosure());
  // Buzzer off takes 6 s of fake time on this enclosure.
  sim_.Update([](SimScenario& s) {
    s.drives[0].faults.push_back({SimTarget::kControl, kControlBuzzerOff, SimFaultKind::kDelay, 6000});
  });
  const uint32_t t0 = clock_.TickCount();
  Start(true);
  ExpectWaitUntil(t0 + 3000);
  clock_.Advance(3000);
  WaitForPasses(2);
  ExpectWaitUntil(t0 + 8000);  // the third pass is due then
  sim_.ClearCommands();
  PIPERESPONSE r{};
  engine_->PostBuzzerOff(&r);
  ExpectWaitUntil(t0 + 9000);  // inside the buzzer-off command
  // A flood of requests while it runs.
  for (int i = 0; i < 5; ++i) engine_->PostBuzzerOff(&r);
  clock_.Advance(6000);
  // The pass that became due meanwhile runs first, then the requests that
  // came, once.
  ExpectWaitUntil(t0 + 15000);
  EXPECT_EQ(Passes(), 3u);
  clock_.Advance(6000);
  ExpectWaitUntil(t0 + 20000);
  EXPECT_EQ(Passes(), 4u);
  size_t controls = 0;
  for (const SimCommand& c : sim_.Commands()) controls += c.kind == SimCommand::kControl;
  EXPECT_EQ(controls, 2u);
}

#if !KOVAN_MONITOR_EDITION
TEST_F(EngineThreadTest, ActiveRepairStartReadsTheStatusUnderTheCommandLock) {
  Set(0, Enclosure());
  const uint32_t t0 = clock_.TickCount();
  Start(true);
  ExpectWaitUntil(t0 + 3000);
  // The next pass's status read takes 4 s; the enclosure has begun to
  // rebuild, which the read brings in.
  sim_.Update([](SimScenario& s) {
    s.drives[0].faults.push_back({SimTarget::kRead, 0xE1, SimFaultKind::kDelay, 4000, 1});
    s.drives[0].enclosure.status = kStatusRebuilding;
  });
  clock_.Advance(3000);
  ExpectWaitUntil(t0 + 7000);  // the poll is inside the read
  sim_.ClearCommands();
  std::thread pipe([&] {
    PIPERESPONSE r{};
    engine_->StartActiveRepair(&r);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the request reach the enclosure
  clock_.Advance(4000);
  pipe.join();
  // The selection saw the status the poll was reading: a rebuilding
  // enclosure gets no Active Repair start.
  EXPECT_EQ(sim_.CommandLog().find("0:control 29"), std::string::npos) << sim_.CommandLog();
}
#endif

TEST_F(EngineThreadTest, StopEndsTheThreadsAndStoresTheDriveList) {
  Set(1, Enclosure());
  Set(3, Enclosure());
  Start(true);
  engine_->PostStop();
  engine_->Terminate();
  EXPECT_EQ(registry_.GetDword(kRegistryKey, "Device"), 10u);
  engine_->Terminate();  // twice is harmless
  // Without PostStop the engine still ends cleanly when destroyed.
  Start(true);
  StopEngine();
  for (const RecordedEvent& e : events_.Events()) {
    EXPECT_EQ(e.strings[0].find("WaitForSingleObject"), std::string::npos);
  }
}

TEST_F(EngineThreadTest, SettingsRequestClampsTheIntervalAndRefreshes) {
  Set(0, Enclosure());
  const uint32_t t0 = clock_.TickCount();
  Start(true);
  ExpectWaitUntil(t0 + 3000);
  clock_.Advance(3000);
  WaitForPasses(2);
  ExpectWaitUntil(t0 + 8000);
  clock_.Advance(1000);
  PIPEREQUEST request{};
  request.Command = CMD_SETTING;
  request.Argument = 500;
  PIPERESPONSE r{};
  RunSettingsRequest(*engine_, request, &r);
  EXPECT_EQ(uint32_t{r.Interval}, 3000u);
  EXPECT_EQ(registry_.GetDword(kRegistryKey, "Interval"), 3000u);
  // The next pass starts 3000 ms after the last one ended, then every 3000.
  ExpectWaitUntil(t0 + 6000);
  clock_.Advance(2000);
  WaitForPasses(3);
  ExpectWaitUntil(t0 + 9000);
}

TEST_F(EngineThreadTest, NoEnclosuresPassesOnlyKeepTheirTiming) {
  const uint32_t t0 = clock_.TickCount();
  Start(true);
  ExpectWaitUntil(t0 + 3000);
  clock_.Advance(3000);
  WaitForPasses(2);
  ExpectWaitUntil(t0 + 8000);
  EXPECT_EQ(Id(), 1u);
  EXPECT_EQ(ErrorId(), 0u);
  PIPERESPONSE r{};
  engine_->GetStatus(&r, nullptr);
  EXPECT_EQ(uint32_t{r.Next}, 5000u + 0u + 100u);  // passes of no fake time were measured: 0
}

TEST_F(EngineThreadTest, TeardownWaitsForAPassStuckInASlowEnclosure) {
  Set(0, Enclosure());
  const uint32_t t0 = clock_.TickCount();
  Start(true);
  // From the second pass on, every status read takes 10 s of fake time.
  sim_.Update([](SimScenario& s) {
    s.drives[0].faults.push_back({SimTarget::kRead, 0xE1, SimFaultKind::kDelay, 10000});
  });
  ExpectWaitUntil(t0 + 3000);
  clock_.Advance(3000);
  ExpectWaitUntil(t0 + 13000);  // the pass is inside the read
  // Once teardown has given up waiting (3 s of real time), the read ends.
  std::thread release([&] {
    for (int i = 0; i < 60000; ++i) {
      for (const RecordedEvent& e : events_.Events()) {
        if (e.strings[0].find("WaitForSingleObject(m_hThread)") != std::string::npos) {
          clock_.Advance(10000);
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    clock_.Advance(10000);
  });
  engine_->PostStop();
  engine_->Terminate();  // must not free the enclosure under the running pass
  release.join();
  EXPECT_EQ(Passes(), 2u);
  EXPECT_EQ(registry_.GetDword(kRegistryKey, "Device"), 1u);
  bool reported = false;
  for (const RecordedEvent& e : events_.Events()) {
    reported |= e.strings[0].find("Error occurred on service terminating process.") == 0 &&
                e.strings[0].find("WaitForSingleObject(m_hThread)") != std::string::npos;
  }
  EXPECT_TRUE(reported);
}

#if !KOVAN_MONITOR_EDITION
TEST_F(EngineThreadTest, ScheduledStartReachesEveryEnclosure) {
  // Monday 02:29:59; schedule on for Monday 02:30.
  clock_.AdvanceTo({2026, 1, 12, 1, 2, 29, 59});
  const char* names[] = {"ActRprSchedOnOff", "ActRprSun", "ActRprMon", "ActRprTue", "ActRprWed",
                         "ActRprThu",        "ActRprFri", "ActRprSat", "ActRprHh",  "ActRprMm"};
  const uint32_t values[] = {1, 0, 1, 0, 0, 0, 0, 0, 2, 30};
  for (int i = 0; i < 10; ++i) registry_.PutDword(kRegistryKey, names[i], values[i]);
  Set(0, Enclosure());
  Set(1, Enclosure(kStatusRebuilding));
  Start(true);
  sim_.ClearCommands();
  // Let the schedule thread look at the clock until it has fired; the
  // monitor thread's pass is 3000 ms away, so no pass runs meanwhile.
  for (int step = 0; step < 4 && !engine_->ScheduleFired(); ++step) {
    ASSERT_TRUE(clock_.WaitUntilBlocked(clock_.TickCount() + kSchedulePoll));
    clock_.Advance(kSchedulePoll);
  }
  for (int i = 0; i < 60000 && sim_.CommandLog().find("1:control 29") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(engine_->ScheduleFired());
  EXPECT_NE(sim_.CommandLog().find("0:control 29"), std::string::npos);
  EXPECT_NE(sim_.CommandLog().find("1:control 29"), std::string::npos);  // rebuilding too
  // A new hour clears the mark; new weekday flags alone do not.
  PIPERESPONSE status{};
  engine_->GetStatus(&status, nullptr);
  SCHEDULEINFO s = status.Schedule;
  s.dwTue = 1;
  engine_->SetSchedule(s);
  EXPECT_TRUE(engine_->ScheduleFired());
  s.dwHour = 3;
  engine_->SetSchedule(s);
  EXPECT_FALSE(engine_->ScheduleFired());
}

TEST_F(EngineThreadTest, PipeActiveRepairSkipsRebuildingEnclosures) {
  Set(0, Enclosure());
  Set(1, Enclosure(kStatusRebuilding));
  Set(2, Enclosure(kStatusRebuildPause));
  Start(true);
  sim_.ClearCommands();
  PIPERESPONSE r{};
  EXPECT_TRUE(engine_->StartActiveRepair(&r));
  EXPECT_NE(sim_.CommandLog().find("0:control 29"), std::string::npos);
  EXPECT_EQ(sim_.CommandLog().find("1:control"), std::string::npos);
  EXPECT_EQ(sim_.CommandLog().find("2:control"), std::string::npos);
  EXPECT_EQ(uint32_t{r.Interval}, 5000u);
  EXPECT_TRUE(engine_->StopActiveRepair(&r));
  EXPECT_NE(sim_.CommandLog().find("0:control 28"), std::string::npos);
}
#endif

TEST_F(EngineTest, StartFailsWithoutTheInterval) {
  registry_.DeleteValue(kRegistryKey, "Interval");
  MonitorEnvironment env;
  env.drives = &sim_;
  env.settings = &settings_;
  env.clock = &clock_;
  CStatusMonitor engine(env);
  EXPECT_FALSE(engine.Initialize());
  ASSERT_FALSE(events_.Events().empty());
  EXPECT_NE(events_.Events()[0].strings[0].find("RegQueryValueEx(Interval)"), std::string::npos);
  engine.PostStop();
  engine.Terminate();
  EXPECT_FALSE(registry_.GetDword(kRegistryKey, "Device").has_value());
}

}  // namespace
}  // namespace kovan
