// No alert lost: the running service on the enclosure simulator, with its
// events read from the diagnostic event copy and (manager edition) its mail
// from the real SMTP server of the mail peers. Each case is one way an
// alert used to be lost or hidden, or one local client disturbed the
// monitoring.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>
#include <thread>

#include "tests/e2e/service/win32/e2e_support.h"

namespace e2e {
namespace {

const Edition& ed = ThisEdition();

constexpr DWORD kInterval = 3000;  // the shortest the service takes
constexpr DWORD kDeadline = 90000;

// Drive 0 an ordinary disk, healthy enclosures on drives 1 and 3; extra
// lines go to drive 1 and drive 3.
std::string TwoEnclosures(const std::string& drive1 = "", const std::string& drive3 = "") {
  return "drive 0 disk\n"
         "drive 1 enclosure\n" +
         drive1 + "drive 3 enclosure\n" + drive3;
}

class ServiceAlerts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(MailPeersDir().empty()) << "KOVAN_MAIL_PEERS is not set: the mail peers were not started";
    ASSERT_FALSE(MailPeer("smtp").empty()) << MailPeersDir();
    ASSERT_TRUE(RemoveServiceAndWait());
    scenario_ = WorkPath(std::string("alerts-scenario-") + ed.exe + ".txt");
    events_ = WorkPath(std::string("alerts-events-") + ed.exe + ".txt");
    DeleteFileA(events_.c_str());
    DeleteFileA(HoldFile().c_str());
    baseline_ = Mails().size();
  }
  void TearDown() override {
    DeleteFileA(HoldFile().c_str());
    EXPECT_TRUE(RemoveServiceAndWait());
    DeleteValue(ed.key, "Simulator");
    DeleteValue(ed.key, "EventCopy");
    if (!kMonitor) SetDword(ed.key, "MailEnable", 0);
  }

  // Installs and starts the service on the scenario, mailing (manager
  // edition) to the SMTP server of the peers from the start.
  void Start(const std::string& scenario) {
    ASSERT_TRUE(WriteFileText(scenario_, scenario));
    ASSERT_TRUE(SetString(ed.key, "Simulator", scenario_));
    ASSERT_TRUE(SetString(ed.key, "EventCopy", events_));
    ASSERT_TRUE(SetDword(ed.key, "Interval", interval_));
    DeleteValue(ed.key, "Device");
    if (!kMonitor) {
      ASSERT_TRUE(SetString(ed.key, "SmtpSrv", "127.0.0.1"));
      ASSERT_TRUE(SetString(ed.key, "Pop3Srv", ""));
      ASSERT_TRUE(SetString(ed.key, "ToAddr", "operator@kovan.test"));
      ASSERT_TRUE(SetString(ed.key, "FromAddr", "monitor@kovan.test"));
      ASSERT_TRUE(SetString(ed.key, "ACCOUNT", ""));
      ASSERT_TRUE(SetString(ed.key, "PASS", ""));
      ASSERT_TRUE(SetDword(ed.key, "Port", 110));
      ASSERT_TRUE(SetDword(ed.key, "SmtpPort", static_cast<DWORD>(std::stoul(MailPeer("smtp")))));
      ASSERT_TRUE(SetDword(ed.key, "Timeout", 300));
      ASSERT_TRUE(SetDword(ed.key, "PopBeforeSmtp", 0));
      ASSERT_TRUE(SetDword(ed.key, "MailEnable", 1));
      if (pop_) {
        ASSERT_TRUE(SetString(ed.key, "Pop3Srv", "127.0.0.1"));
        ASSERT_TRUE(SetDword(ed.key, "Port", static_cast<DWORD>(std::stoul(MailPeer("pop3")))));
        ASSERT_TRUE(SetString(ed.key, "ACCOUNT", Encoded(MailPeer("account"))));
        ASSERT_TRUE(SetString(ed.key, "PASS", Encoded(MailPeer("password"))));
        ASSERT_TRUE(SetDword(ed.key, "PopBeforeSmtp", 1));
      }
    }
    ASSERT_EQ(RunProgram("\"" + BinPath(ed.exe) + "\" -i", 60000), 0);
    ASSERT_TRUE(WaitFor([] { return ServiceState() == SERVICE_RUNNING; }, 60000));
  }
  void Change(const std::string& scenario) { ASSERT_TRUE(WriteFileText(scenario_, scenario)); }

  std::string HoldFile() { return MailPeersDir() + "\\smtp\\hold"; }

  // The response to a status poll (without the records).
  std::vector<uint8_t> Status() {
    Reply r = Exchange(Request(0, 0));
    if (r.bytes.size() > ed.responseSize) r.bytes.resize(ed.responseSize);
    return r.bytes;
  }
  static uint8_t State(const std::vector<uint8_t>& status, int slot) {
    return status.size() < ed.responseSize ? 0xFF : status[kRespEntries + slot * ed.summaryEntrySize];
  }
  static uint32_t EntryError(const std::vector<uint8_t>& status, int slot) {
    return U32(status, kRespEntries + slot * ed.summaryEntrySize + (kMonitor ? 2 : 3));
  }

  // Event lines that hold every one of the parts.
  size_t CountEvents(const std::vector<std::string>& parts) {
    size_t n = 0;
    for (const std::string& line : EventLines(events_)) {
      n += std::all_of(parts.begin(), parts.end(),
                       [&](const std::string& p) { return line.find(p) != std::string::npos; });
    }
    return n;
  }
  bool WaitForEvent(const std::vector<std::string>& parts, DWORD timeoutMs = kDeadline) {
    return WaitFor([&] { return CountEvents(parts) != 0; }, timeoutMs);
  }
  std::string AllEvents() {
    std::string all;
    for (const std::string& l : EventLines(events_)) all += l + "\n";
    return all;
  }

  // The messages the service mailed since the test began.
  std::vector<Mail> NewMails() {
    std::vector<Mail> all = Mails();
    return std::vector<Mail>(all.begin() + static_cast<long>(std::min(baseline_, all.size())), all.end());
  }
  bool WaitForMails(size_t n) {
    return WaitFor([&] { return NewMails().size() >= n; }, kDeadline);
  }
  std::string AllMails() {
    std::string all;
    for (const Mail& m : NewMails()) all += m.number + ": " + m.Body() + "\n";
    return all;
  }

  static constexpr bool kMonitor = E2E_MONITOR_EDITION != 0;
  bool pop_ = false;            // Start: POP before SMTP with the POP3 peer's account
  DWORD interval_ = kInterval;  // Start: the stored "Interval"
  std::string scenario_;
  std::string events_;
  size_t baseline_ = 0;
};

#if !E2E_MONITOR_EDITION
const std::string kHeading = "The following error occrred.\r\n\r\n";
const std::string kFinished = "- Active Repair is finished.\r\n";

std::string Line(const std::string& text) { return "\r\n" + text + "\r\n"; }
std::string HddLine(int drive, int disk) {
  return "- HDD error occurred on PhysicalDrive" + std::to_string(drive) + " RAID Hard disk HDD" +
         std::to_string(disk) + ".";
}
#endif

// An error left in the enclosure by discovery's first status read does not
// give a healthy enclosure up; the simulator is announced in the log.
TEST_F(ServiceAlerts, StatusReadFailingOnceAtDiscoveryKeepsTheEnclosure) {
  Start(TwoEnclosures("  fault e1 error 1117 times 1\n"));
  const Reply r = Exchange(Request(0, 0));
  ASSERT_EQ(r.bytes.size(), ed.responseSize + 2 * ed.recordSize);
  EXPECT_EQ(State(r.bytes, 0), 0x01);
  EXPECT_EQ(EntryError(r.bytes, 0), 0u);
  EXPECT_EQ(U32(r.bytes, ed.responseSize + 52), 0u);  // the record's dwError
  EXPECT_EQ(CountEvents({"Access error"}), 0u) << AllEvents();
  EXPECT_EQ(CountEvents({"2 107\tThe enclosure simulator stands in for the physical drives: the service watches "
                         "the simulated enclosures of the scenario file \"Z:",
                         "alerts-scenario-", "The simulator is meant for demonstrations and tests."}),
            1u)
      << AllEvents();
}

#if !E2E_MONITOR_EDITION
// An Active Repair start whose open fails once is reported, and does not
// give the enclosure up. Drive 1 is in system pause: it is never read
// again, so the open fault waits for the start command alone.
TEST_F(ServiceAlerts, ActiveRepairStartWhoseOpenFailsKeepsTheEnclosure) {
  const std::string paused = "  status system-pause\n";
  Start(TwoEnclosures(paused));
  Change(TwoEnclosures(paused + "  fault open error 5 times 1\n"));
  // The simulator takes the new file within about a second; until then a
  // start succeeds and changes nothing that matters here.
  const std::vector<std::string> reported = {"1 108\tError occurred during service running.\\r\\n\\r\\nSmartNonData",
                                             "\t5\t5"};
  const bool done = WaitFor(
      [&] {
        EXPECT_TRUE(Exchange(Request(4, 0)).ended);
        Sleep(400);
        return CountEvents(reported) != 0 || CountEvents({"Access error"}) != 0;
      },
      kDeadline);
  ASSERT_TRUE(done) << AllEvents();
  EXPECT_EQ(CountEvents(reported), 1u) << AllEvents();
  // A change of the other enclosure: a pass that has seen the failed open.
  Change(TwoEnclosures(paused, "  hdd 1 connected main error\n"));
  ASSERT_TRUE(WaitForEvent({"1 107\t" + HddLine(3, 1)})) << AllEvents();
  const std::vector<uint8_t> status = Status();
  EXPECT_EQ(State(status, 0), 0x41);
  EXPECT_EQ(EntryError(status, 0), 0u);
  EXPECT_EQ(CountEvents({"Access error"}), 0u) << AllEvents();
}
#endif

// The scenario emptied while running: every enclosure is gone, and each is
// given up with error 2, logged and mailed.
TEST_F(ServiceAlerts, VanishedEnclosuresAreGivenUpWithErrorTwo) {
  Start(TwoEnclosures());
  Change("# every drive unplugged\n");
  std::vector<uint8_t> status;
  ASSERT_TRUE(WaitFor(
      [&] {
        status = Status();
        return EntryError(status, 0) == 2 && EntryError(status, 1) == 2;
      },
      kDeadline));
  EXPECT_EQ(State(status, 0), 0x01);
  EXPECT_EQ(State(status, 1), 0x03);
#if !E2E_MONITOR_EDITION
  const std::string gone1 = "- Access error(2) occurred on PhysicalDrive1 RAID Controller.";
  const std::string gone3 = "- Access error(2) occurred on PhysicalDrive3 RAID Controller.";
  EXPECT_TRUE(WaitForEvent({"1 107\t" + gone1})) << AllEvents();
  EXPECT_TRUE(WaitForEvent({"1 107\t" + gone3})) << AllEvents();
  ASSERT_TRUE(WaitForMails(1)) << AllEvents();
  EXPECT_EQ(NewMails()[0].Body(), kHeading + Line(gone1) + Line(gone3) + "\r\n") << AllMails();
#endif
}

// An enclosure that goes away and comes back is monitored again: given up
// with error 2, then announced as answering again with a clean record, and
// a disk failing in it afterwards raises the usual alert. An enclosure
// attached while the service runs is found and gets a record of its own.
TEST_F(ServiceAlerts, EnclosureThatComesBackIsWatchedAgainAndANewOneIsFound) {
  Start(TwoEnclosures());
  Change("drive 0 disk\ndrive 1 enclosure\n");  // drive 3 gone
  ASSERT_TRUE(WaitFor([&] { return EntryError(Status(), 1) == 2; }, kDeadline)) << AllEvents();
#if !E2E_MONITOR_EDITION
  const std::string gone3 = "- Access error(2) occurred on PhysicalDrive3 RAID Controller.";
  ASSERT_TRUE(WaitForMails(1)) << AllEvents();
  EXPECT_EQ(NewMails()[0].Body(), kHeading + Line(gone3) + "\r\n") << AllMails();
#endif
  // Back: the record's error goes once the drive answers again.
  Change(TwoEnclosures());
  ASSERT_TRUE(WaitForEvent({"PhysicalDrive3 answers again: the enclosure is monitored again."})) << AllEvents();
  Reply r;
  ASSERT_TRUE(WaitFor(
      [&] {
        r = Exchange(Request(0, 0));
        return r.bytes.size() == ed.responseSize + 2 * ed.recordSize &&
               U32(r.bytes, ed.responseSize + ed.recordSize + 52) == 0;
      },
      kDeadline));
  EXPECT_EQ(r.bytes[ed.responseSize + ed.recordSize], 3);  // byDrive: the same slot
  // A disk failing in it now is an alert like any other.
  const std::vector<uint8_t> before = Status();
  Change(TwoEnclosures("", "  hdd 1 connected main error\n"));
#if !E2E_MONITOR_EDITION
  EXPECT_TRUE(WaitForEvent({"1 107\t" + HddLine(3, 1) + "\\r\\n"})) << AllEvents();
  ASSERT_TRUE(WaitForMails(2)) << AllEvents();
  EXPECT_EQ(NewMails()[1].Body(), kHeading + Line(HddLine(3, 1)) + "\r\n") << AllMails();
#else
  EXPECT_TRUE(WaitFor([&] { return U32(Status(), kRespErrorId) != U32(before, kRespErrorId); }, kDeadline));
#endif
  // Drive 5 attached: found (the changed file stands in for the device
  // arrival), a third record.
  Change(TwoEnclosures("", "  hdd 1 connected main error\n") + "drive 5 enclosure\n");
  ASSERT_TRUE(WaitFor(
      [&] {
        r = Exchange(Request(0, 0));
        return r.bytes.size() == ed.responseSize + 3 * ed.recordSize;
      },
      kDeadline))
      << AllEvents();
  EXPECT_EQ(r.bytes[kRespCount], 3);
  EXPECT_EQ(r.bytes[ed.responseSize + 2 * ed.recordSize], 5);
  EXPECT_TRUE(WaitForEvent({"A new enclosure was found on PhysicalDrive5"})) << AllEvents();
}

#if !E2E_MONITOR_EDITION
// A disk failure on the second enclosure only: its event and its mail.
TEST_F(ServiceAlerts, DiskFailureOnTheSecondEnclosureIsLoggedAndMailed) {
  Start(TwoEnclosures());
  Change(TwoEnclosures("", "  hdd 1 connected main error\n"));
  EXPECT_TRUE(WaitForEvent({"1 107\t" + HddLine(3, 1) + "\\r\\n"})) << AllEvents();
  ASSERT_TRUE(WaitForMails(1)) << AllEvents();
  const std::vector<Mail> mails = NewMails();
  EXPECT_EQ(mails[0].Body(), kHeading + Line(HddLine(3, 1)) + "\r\n") << AllMails();
  EXPECT_NE(mails[0].envelope.find("rcpt=operator@kovan.test"), std::string::npos) << mails[0].envelope;
}

// The exit code of the companion's monitoring plugin.
int Check() { return RunProgram("\"" + BinPath("navlixctl.exe") + "\" check", 60000); }

// A failed fan, then a paused rebuild: each is logged, mailed and seen by
// the monitoring plugin (CRITICAL for the case fault, WARNING for the pause).
TEST_F(ServiceAlerts, FailedFanAndRebuildPauseAreLoggedMailedAndChecked) {
  Start(TwoEnclosures());
  ASSERT_EQ(Check(), 0);
  const std::string fan = "- CASE error occurred on PhysicalDrive1 RAID Hard disk HDD3.";
  Change(TwoEnclosures("  bay 3 fan1-error fan 0\n"));
  EXPECT_TRUE(WaitForEvent({"1 107\t" + fan + "\\r\\n"})) << AllEvents();
  ASSERT_TRUE(WaitForMails(1)) << AllEvents();
  EXPECT_EQ(NewMails()[0].Body(), kHeading + Line(fan) + "\r\n") << AllMails();
  EXPECT_EQ(Check(), 2);

  const std::string pause = "- Rebuild Pause detected on PhysicalDrive1 RAID Hard disk.";
  Change(TwoEnclosures(
      "  status rebuild-pause\n  progress 64\n  hdd 1 connected main\n  hdd 2 connected mirror rebuilding\n"));
  EXPECT_TRUE(WaitForEvent({"2 107\t" + pause + "\\r\\n"})) << AllEvents();
  ASSERT_TRUE(WaitForMails(2)) << AllEvents();
  EXPECT_EQ(NewMails()[1].Body(), kHeading + Line(pause) + "\r\n") << AllMails();
  EXPECT_EQ(Check(), 1);
}

// Active Repair finishing with nothing else changing: one notice in the
// log and one mail, in the pass that sees it.
TEST_F(ServiceAlerts, ActiveRepairFinishingAloneIsNoticedOnce) {
  Start(TwoEnclosures("  active-repair running\n  active-repair-reads 4\n"));
  const std::vector<std::string> notice = {"4 107\t- Active Repair is finished.\\r\\n"};
  ASSERT_TRUE(WaitForEvent(notice)) << AllEvents();
  ASSERT_TRUE(WaitForMails(1)) << AllEvents();
  EXPECT_EQ(NewMails()[0].Body(), kFinished + "\r\n") << AllMails();
  // Later passes, and a later change, say nothing more of it.
  Change(TwoEnclosures("  active-repair finished\n", "  hdd 1 connected main error\n"));
  ASSERT_TRUE(WaitForMails(2)) << AllEvents();
  const std::vector<Mail> mails = NewMails();
  ASSERT_EQ(mails.size(), 2u) << AllMails();
  EXPECT_EQ(mails[1].Body(), kHeading + Line(HddLine(3, 1)) + "\r\n") << AllMails();
  EXPECT_EQ(CountEvents(notice), 1u) << AllEvents();
}

// A mail server slow to accept while more changes happen: every alert
// arrives, the later notification with the latest state, and the pipe is
// answered meanwhile.
TEST_F(ServiceAlerts, ChangesDuringASlowSendAreMailedAfterIt) {
  const std::string running = "  active-repair running\n";
  const std::string finished = "  active-repair finished\n";
  const std::string disk1 = "  hdd 1 connected main error\n";
  const std::string disks = disk1 + "  hdd 2 connected error\n";
  Start(TwoEnclosures(running));
  ASSERT_TRUE(WriteFileText(HoldFile(), "held by the test\n"));
  // The first alert: the server takes its data and holds it.
  Change(TwoEnclosures(running + disk1));
  std::string first;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (int n = 1; n <= 9999 && first.empty(); ++n) {
          char number[8];
          std::snprintf(number, sizeof number, "%04d", n);
          if (MailHeld(number)) first = number;
        }
        return !first.empty();
      },
      kDeadline));
  // Two more changes while it is held; the first also finishes Active Repair.
  uint32_t errorId = U32(Status(), kRespErrorId);
  for (const std::string& scenario :
       {TwoEnclosures(finished + disks), TwoEnclosures(finished + disks + "  status degrading\n")}) {
    Change(scenario);
    ASSERT_TRUE(WaitFor(
        [&] {
          const std::vector<uint8_t> status = Status();
          return status.size() == ed.responseSize && U32(status, kRespErrorId) != errorId;
        },
        kDeadline))
        << AllEvents();
    errorId = U32(Status(), kRespErrorId);
    // Answered while the server still holds the first mail.
    ASSERT_TRUE(MailHeld(first)) << "the server let the mail go before the pipe was answered";
  }
  const DWORD start = GetTickCount();
  ASSERT_EQ(Status().size(), ed.responseSize);
  std::printf("[ figure ] status poll during the held send: %lu ms\n", GetTickCount() - start);
  EXPECT_TRUE(WaitForEvent({"4 107\t- Active Repair is finished.\\r\\n"})) << AllEvents();
  DeleteFileA(HoldFile().c_str());

  // First the alert that was held, then what came during it: the notice and
  // the latest state (the notification in between is superseded by it).
  const std::string latest = kHeading + Line("- Degrading detected on PhysicalDrive1 RAID Hard disk.") +
                             Line(HddLine(1, 1)) + Line(HddLine(1, 2)) + "\r\n";
  ASSERT_TRUE(WaitForMails(3)) << AllMails();
  // One more change as a fence: its mail comes after anything still queued.
  Change(TwoEnclosures(finished + disks));
  ASSERT_TRUE(WaitForMails(4)) << AllMails();
  std::vector<std::string> bodies;
  for (const Mail& m : NewMails()) bodies.push_back(m.Body());
  EXPECT_EQ(bodies, (std::vector<std::string>{kHeading + Line(HddLine(1, 1)) + "\r\n", kFinished + "\r\n", latest,
                                              kHeading + Line(HddLine(1, 1)) + Line(HddLine(1, 2)) + "\r\n"}))
      << AllMails();
}
#endif

// A flood of buzzer-off requests on enclosures slow to silence their
// buzzers: a disk failure still shows up while the flood goes on.
TEST_F(ServiceAlerts, BuzzerOffFloodStillLetsADiskFailureThrough) {
  const std::string slow = "  buzzer on\n  fault control 10 delay 1500\n";
  Start(TwoEnclosures(slow, slow));
  const uint32_t errorId = U32(Status(), kRespErrorId);
  std::atomic<bool> stop{false};
  std::atomic<int> requests{0};
  std::thread flood([&] {
    while (!stop) {
      Exchange(Request(3, 0));
      ++requests;
    }
  });
  Sleep(2 * kInterval);  // the flood is on, and has sent a few, however slowly the machine runs
  EXPECT_TRUE(WaitFor([&] { return requests.load() > 10; }, kDeadline)) << requests.load();
  Change(TwoEnclosures(slow + "  hdd 1 connected main error\n", slow));
  const DWORD changed = GetTickCount();
  const bool seen = WaitFor(
      [&] {
        const std::vector<uint8_t> status = Status();
        return status.size() == ed.responseSize && U32(status, kRespErrorId) != errorId;
      },
      kDeadline);
  const DWORD took = GetTickCount() - changed;
  const int during = requests.load();
  stop = true;
  flood.join();
  ASSERT_TRUE(seen) << "no pass ran during the flood";
  EXPECT_GT(during, 10);
  std::printf("[ figure ] disk failure seen %lu ms (%.1f intervals) after the change, %d buzzer-off requests\n", took,
              took / double(kInterval), during);
  EXPECT_EQ(Status()[kRespEntries + 1] & 0x01, 1);
}

// A flood of malformed requests writes one event, and a different report
// is still written.
TEST_F(ServiceAlerts, MalformedRequestFloodWritesOneEvent) {
  Start(TwoEnclosures());
  const std::string oneByte = "Failed to receive data.(1/" + std::to_string(ed.requestSize) + ")";
  const DWORD start = GetTickCount();
  for (int i = 0; i < 200; ++i) Exchange({0x00}, 30000, 0, /*closeAfterWrite=*/true);
  const DWORD minutes = (GetTickCount() - start) / 60000;
  Exchange({0x00, 0x00}, 30000, 0, /*closeAfterWrite=*/true);
  const std::string twoBytes = "Failed to receive data.(2/" + std::to_string(ed.requestSize) + ")";
  ASSERT_TRUE(WaitForEvent({"1 108\t" + twoBytes})) << AllEvents();
  const size_t written = CountEvents({"1 108\t" + oneByte});
  EXPECT_GE(written, 1u) << AllEvents();
  EXPECT_LE(written, 1u + minutes) << AllEvents();
  size_t errorEvents = 0;
  for (const std::string& line : EventLines(events_)) errorEvents += line.rfind("1 108\t", 0) == 0;
  EXPECT_LE(errorEvents, 4u + 2 * minutes) << AllEvents();
  // And the service still answers.
  EXPECT_EQ(Exchange(Request(0, 0)).bytes.size(), ed.responseSize + 2 * ed.recordSize);
}

// Requests of every size for more than a minute, as a client could send
// them to fill the event log: the reports are few, and the minute closes
// with the count of what was left out.
TEST_F(ServiceAlerts, VariedSizeRequestFloodIsBoundedAndCounted) {
  Start(TwoEnclosures());
  const DWORD start = GetTickCount();
  int sent = 0;
  for (size_t size = 1; GetTickCount() - start < 65000; size = size % (ed.requestSize - 1) + 1, ++sent) {
    Exchange(std::vector<uint8_t>(size, 0x00), 30000, 0, /*closeAfterWrite=*/true);
  }
  const DWORD minutes = (GetTickCount() - start) / 60000 + 1;
  // One more after the flood: it is written once its minute is over, with
  // the count. With more sizes than the limit lets through in a minute the
  // count is of the kind; the monitor edition's five-byte request has four
  // wrong sizes, each held back as a repeat of itself.
  const std::string kind = ed.requestSize - 1 > 5
                               ? "more reports of this kind came before this one and were not written."
                               : "more times in the minute before; the repeats were not written.";
  ASSERT_TRUE(WaitFor(
      [&] {
        Exchange({0x00, 0x00, 0x00}, 30000, 0, /*closeAfterWrite=*/true);
        return CountEvents({"1 108	Failed to receive data.(", kind}) != 0;
      },
      kDeadline))
      << sent << " requests\n"
      << AllEvents();
  size_t sizeReports = 0;
  size_t errorEvents = 0;
  for (const std::string& line : EventLines(events_)) {
    sizeReports += line.rfind("1 108\tFailed to receive data.(", 0) == 0;
    errorEvents += line.rfind("1 108\t", 0) == 0;
  }
  std::printf("[ figure ] %d requests of varied sizes in %lu ms: %zu error events\n", sent, GetTickCount() - start,
              errorEvents);
  EXPECT_GT(sent, 100);
  EXPECT_LE(sizeReports, 5u * (minutes + 2)) << AllEvents();
  EXPECT_LE(errorEvents, 10u * (minutes + 2)) << AllEvents();
  EXPECT_EQ(Exchange(Request(0, 0)).bytes.size(), ed.responseSize + 2 * ed.recordSize);
}

// A stored interval the service cannot use is clamped at the start with a
// warning: 0 would poll in a busy loop, 0x7FFFFFFF about once in 25 days.
TEST_F(ServiceAlerts, StoredIntervalOutsideItsRangeIsClampedWithAWarning) {
  struct Case {
    DWORD stored;
    DWORD used;
  };
  for (const Case& c : {Case{0, 3000}, Case{0x7FFFFFFF, 1000000}}) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(RemoveServiceAndWait());
    DeleteFileA(events_.c_str());
    interval_ = c.stored;
    Start(TwoEnclosures());
    const std::vector<uint8_t> status = Status();
    ASSERT_EQ(status.size(), ed.responseSize);
    EXPECT_EQ(U32(status, kRespInterval), c.used);
    // The next pass is due within the clamped interval.
    EXPECT_LE(U32(status, kRespNext), c.used + 3100);
    EXPECT_TRUE(WaitForEvent({"2 107\tThe registry value \"Interval\" holds " + std::to_string(c.stored) +
                              ", which lies outside 3000 to 1000000; the service uses " + std::to_string(c.used) +
                              " instead."}))
        << AllEvents();
    // The registry keeps the stored value.
    DWORD stored = 1;
    ASSERT_TRUE(GetDword(ed.key, "Interval", &stored));
    EXPECT_EQ(stored, c.stored);
  }
}

// A request written in pieces is answered; a client that writes nothing is
// dropped after about a second.
TEST_F(ServiceAlerts, RequestWrittenInPiecesIsAnswered) {
  Start(TwoEnclosures());
  const std::vector<uint8_t> request = Request(0, 0);
  for (DWORD gap : {0u, 300u}) {
    const std::vector<std::vector<uint8_t>> pieces = {std::vector<uint8_t>(request.begin(), request.begin() + 3),
                                                      std::vector<uint8_t>(request.begin() + 3, request.end())};
    const Reply r = ExchangeInPieces(pieces, gap);
    EXPECT_TRUE(r.ended) << gap;
    EXPECT_EQ(r.bytes.size(), ed.responseSize + 2 * ed.recordSize) << gap;
  }
  EXPECT_EQ(CountEvents({"Failed to receive data."}), 0u) << AllEvents();
  const DWORD start = GetTickCount();
  const Reply silent = Exchange({}, 30000, 30000);
  std::printf("[ figure ] a client that wrote nothing was held %lu ms\n", GetTickCount() - start);
  EXPECT_TRUE(silent.ended);
  EXPECT_TRUE(silent.bytes.empty());
  EXPECT_TRUE(WaitForEvent({"1 108\tError occurred during receive pending.", "ReadFile() time-out"})) << AllEvents();
}

#if !E2E_MONITOR_EDITION
// Logins of the POP3 peer so far.
size_t PopLogins() {
  std::stringstream log(ReadFileText(MailPeersDir() + "\\pop3\\dovecot.log"));
  size_t n = 0;
  for (std::string line; std::getline(log, line);) {
    n += line.find("pop3-login: Info: Login: user=<" + MailPeer("account") + ">") != std::string::npos;
  }
  return n;
}

// Wire offsets of the manager edition's settings.
constexpr size_t kRespSetting = 129;
constexpr size_t kRespSchedule = kRespSetting + 3864;
constexpr size_t kRespTempShutdown = kRespSchedule + 41;
constexpr size_t kReqSetting = 5;
constexpr size_t kReqSchedule = kReqSetting + 3864;
constexpr size_t kReqTempShutdown = kReqSchedule + 40;
constexpr size_t kPassword = 3584;

// The settings request a tray program sends back for a response, with the
// password field (256 bytes) replaced when password is given.
std::vector<uint8_t> SettingsFrom(const std::vector<uint8_t>& status, const std::string* password = nullptr) {
  std::vector<uint8_t> request = Request(1, U32(status, kRespInterval));
  std::copy_n(status.begin() + kRespSetting, 3864, request.begin() + kReqSetting);
  std::copy_n(status.begin() + kRespSchedule, 40, request.begin() + kReqSchedule);
  std::copy_n(status.begin() + kRespTempShutdown, 4, request.begin() + kReqTempShutdown);
  if (password != nullptr) {
    std::fill_n(request.begin() + kReqSetting + kPassword, 256, 0);
    std::copy(password->begin(), password->end(), request.begin() + kReqSetting + kPassword);
  }
  return request;
}

// The POP3 password never leaves the service: every response carries the
// placeholder; the placeholder sent back keeps the stored password, with
// which POP before SMTP still logs in; a new password replaces it.
TEST_F(ServiceAlerts, PopPasswordStaysInTheServiceAndStillLogsIn) {
  ASSERT_FALSE(MailPeer("pop3").empty()) << MailPeersDir();
  const std::string password = MailPeer("password");
  const std::string placeholder(8, '\x01');
  const auto expectMasked = [&](const std::vector<uint8_t>& response) {
    ASSERT_EQ(response.size(), ed.responseSize);
    const std::string bytes(response.begin(), response.end());
    EXPECT_EQ(bytes.substr(kRespSetting + kPassword, 256), placeholder + std::string(248, '\0'));
    EXPECT_EQ(bytes.find(password), std::string::npos);
    EXPECT_EQ(bytes.find(password.substr(0, 3)), std::string::npos);
  };
  pop_ = true;
  Start(TwoEnclosures());
  const std::vector<uint8_t> status = Status();
  expectMasked(status);

  Reply answer = Exchange(SettingsFrom(status));
  answer.bytes.resize(std::min(answer.bytes.size(), ed.responseSize));
  expectMasked(answer.bytes);
  std::string stored;
  ASSERT_TRUE(GetString(ed.key, "PASS", &stored));
  EXPECT_EQ(stored, Encoded(password));

  const size_t logins = PopLogins();
  Change(TwoEnclosures("", "  hdd 1 connected main error\n"));
  ASSERT_TRUE(WaitForMails(1)) << AllEvents();
  EXPECT_TRUE(WaitFor([&] { return PopLogins() > logins; }, kDeadline)) << "no POP3 login before the mail";

  const std::string fresh = "new-pass";
  Exchange(SettingsFrom(Status(), &fresh));
  ASSERT_TRUE(GetString(ed.key, "PASS", &stored));
  EXPECT_EQ(stored, Encoded(fresh));
  expectMasked(Status());
  SetString(ed.key, "PASS", "");
  SetDword(ed.key, "PopBeforeSmtp", 0);
}

// A request that points POP before SMTP at another server with the
// placeholder gets no stored password there: it is left to be entered
// again, the response shows the field empty (as the tray's dialog then
// does), and mail fails saying so; the other server hears nothing.
TEST_F(ServiceAlerts, PopPasswordIsNotSentToAnotherServer) {
  ASSERT_FALSE(MailPeer("scripted_badpass").empty()) << MailPeersDir();
  const std::string log = MailPeersDir() + "\\scripted\\badpass.log";
  DeleteFileA(log.c_str());
  pop_ = true;
  Start(TwoEnclosures());
  std::vector<uint8_t> request = SettingsFrom(Status());
  const uint32_t port = static_cast<uint32_t>(std::stoul(MailPeer("scripted_badpass")));
  constexpr size_t kPop3Port = 3844;
  for (int i = 0; i < 4; ++i) request[kReqSetting + kPop3Port + i] = static_cast<uint8_t>(port >> (8 * i));
  Reply answer = Exchange(request);
  ASSERT_GE(answer.bytes.size(), ed.responseSize);
  EXPECT_EQ(std::string(answer.bytes.begin() + kRespSetting + kPassword,
                        answer.bytes.begin() + kRespSetting + kPassword + 256),
            std::string(256, '\0'));
  std::string stored = "unread";
  ASSERT_TRUE(GetString(ed.key, "PASS", &stored));
  EXPECT_EQ(stored, "");
  Change(TwoEnclosures("", "  hdd 1 connected main error\n"));
  EXPECT_TRUE(WaitForEvent({"Mail to operator@kovan.test is not sent: the POP3 password must be entered again"}))
      << AllEvents();
  EXPECT_EQ(ReadFileText(log).find("PASS"), std::string::npos) << ReadFileText(log);
  EXPECT_EQ(ReadFileText(log).find("CONNECT"), std::string::npos) << ReadFileText(log);
  SetString(ed.key, "PASS", "");
  SetDword(ed.key, "PopBeforeSmtp", 0);
}
#endif

}  // namespace
}  // namespace e2e
