// Status reads and control operations: block selection, the status area,
// the poll with its retry and reports, buzzer off and Active Repair.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "common/service_message_ids.h"
#include "service/enclosure/enclosure_fake.h"
#include "service/enclosure/enclosure_ops.h"
#include "service/enclosure/kovan_status.h"

namespace kovan {
namespace {

using testing::EnclosureTest;

// The base fixture supplies the simulator sim_, the event recorder events_ and sleeps_; this class
// adds the table that discovery fills and the collected trace text. Tests state a scenario as
// text, run an operation, then compare the simulator's command log, which shows what was sent and
// in which order.
class StatusReadTest : public EnclosureTest {
 protected:
  // Both callbacks capture this, so the returned environment must not outlive the fixture. The
  // sleep callback only records the milliseconds asked for, which lets a test check the retry
  // delay without waiting for it.
  EnclosureEnv Env() {
    EnclosureEnv env;
    env.sleep = [this](uint32_t ms) { sleeps_.push_back(ms); };
    env.trace = [this](const char* line) { trace_ += line; };
    return env;
  }

  // Discovers the enclosures of a scenario, then forgets the commands so far.
  void Discover(const std::string& text) {
    Load(text);
    PIPERESPONSE response;
    // A failing ASSERT returns from this helper, not from the test that called it.
    ASSERT_TRUE(DetectEnclosures(sim_, table_, response, Env()));
    sim_.ClearCommands();
  }

  // Adds the faults of the given lines to a drive already in the simulator.
  void AddFaults(unsigned drive, const std::string& lines) {
    SimScenario parsed;
    ScenarioError error;
    // The lines are parsed as a scenario of their own, under the same drive number, so that the
    // result can be picked up at the same index.
    ASSERT_TRUE(ParseScenario("drive " + std::to_string(drive) + " enclosure\n" + lines, &parsed, &error))
        << error.message;
    // The assignment replaces the drive's whole fault list and leaves its enclosure state alone.
    // Empty lines therefore remove the faults the drive had.
    sim_.Update([&](SimScenario& s) { s.drives[drive].faults = parsed.drives[drive].faults; });
  }

  EnclosureTable table_;
  std::string trace_;
};

// One row: the scenario lines below the drive header, and the complete command log expected, in
// order, with the drive number before the colon and the block code in hex.
struct BlockCase {
  const char* lines;
  const char* reads;
};

// Block e1 comes first because its answer decides what follows. A connected disk 1 or 2 adds e2, a
// connected disk 3 or 4 adds e3, and e4 and e5 follow unless the status ends the read after e1.
// Connected means bit 0: flags 5 (0101) select the block, flags 0xe (1110) do not. Rows that name
// no disks use the scenario's defaults, which is why e2 appears in the row for disk 3.
TEST_F(StatusReadTest, BlocksFollowStatusAndDiskFlags) {
  const BlockCase cases[] = {
      {"hdd 1 flags 5\nhdd 2 flags 1\n", "9:read e1 9:read e2 9:read e4 9:read e5"},
      // Disk 1 connected, disk 2 not: 0x10 0x00.
      {"hdd 1 flags 1\nhdd 2 none\n", "9:read e1 9:read e2 9:read e4 9:read e5"},
      // Disk 2 alone (bit 0).
      {"hdd 1 none\nhdd 2 flags 1\n", "9:read e1 9:read e2 9:read e4 9:read e5"},
      {"hdd 1 none\nhdd 2 none\nhdd 4 connected\n", "9:read e1 9:read e3 9:read e4 9:read e5"},
      {"hdd 3 connected\n", "9:read e1 9:read e2 9:read e3 9:read e4 9:read e5"},
      {"hdd 1 none\nhdd 2 none\n", "9:read e1 9:read e4 9:read e5"},
      // Flags other than "connected" do not select a block.
      {"hdd 1 flags 0xe\nhdd 2 flags 0xe\n", "9:read e1 9:read e4 9:read e5"},
      {"status rebuilding\n", "9:read e1 9:read e2 9:read e4 9:read e5"},
      {"status rebuild-pause\n", "9:read e1 9:read e2 9:read e4 9:read e5"},
      {"status 14\n", "9:read e1 9:read e2 9:read e4 9:read e5"},
      {"status system-pause\n", "9:read e1"},
      {"status system-stop\n", "9:read e1"},
      {"status 9\n", "9:read e1"},
      {"status 15\n", "9:read e1"},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.lines);
    Load(std::string("drive 9 enclosure\n") + c.lines);
    sim_.ClearCommands();
    // A new object for each row keeps the status area of the previous row out of the result.
    CKovanStatus status(9, sim_);
    EXPECT_TRUE(status.ReadStatus());
    EXPECT_EQ(sim_.CommandLog(), c.reads);
  }
}

TEST_F(StatusReadTest, AreaHoldsTheAnswersAtTheirOffsets) {
  // The revision is chosen per edition so that the array answer has the length this build expects.
  Load(std::string("drive 1 enclosure\nrevision \"") + (kMonitorEdition ? "1.20" : "2.20") +
       "\"\nhdd 3 connected main model \"DISK THREE\" sectors 976773120\n"
       "bay 2 temp-error temp 70\ncapacity 1953546240\nactive-repair running\nalarm off\n");
  CKovanStatus status(1, sim_);
  // Identify has to come before ReadStatus here: it sets the revision class, and the class decides
  // how long an e5 answer must be.
  ASSERT_TRUE(status.Identify());
  ASSERT_TRUE(status.ReadStatus());
  const SimScenario scenario = sim_.Scenario();
  const SimEnclosure& e = scenario.drives[1].enclosure;
  const std::string rev = scenario.drives[1].revision;
  struct Block {
    uint8_t code;
    size_t offset;
    size_t length;
  } blocks[] = {{0xE1, AreaPos(rec::kStatusBlock), 8},
                {0xE2, AreaPos(rec::kHddBlock12), 164},
                {0xE3, AreaPos(rec::kHddBlock34), 164},
                {0xE4, AreaPos(rec::kCaseBlock), 28},
                {0xE5, AreaPos(rec::kArrayBlock), kArrayBlockLength}};
  for (const Block& b : blocks) {
    const std::vector<uint8_t> answer = SimVendorAnswer(e, rev, b.code);
    // This guards the comparison below, which covers just the shorter of the two lengths and would
    // pass on an empty answer.
    ASSERT_GE(answer.size(), b.length > 128 ? 128u : b.length);
    EXPECT_EQ(std::memcmp(status.m_StatusArea + b.offset, answer.data(), std::min(answer.size(), b.length)), 0)
        << std::hex << int(b.code);
  }
  // Record positions seen through the area (record offset - 56).
  const uint8_t* a = status.m_StatusArea;
  // Disks count from 1 in the scenario and from 0 in the record, so disk 3 is kHddInfo[2]. Its
  // sector count is a big-endian 64-bit number 72 bytes into the entry.
  EXPECT_EQ(ReadBigEndian64(a + rec::kHddInfo[2] - 56 + 72), 976773120u);
  // Bay 2 is at index 1. The expected byte is 0x80 + 0x20 + 0x04 = 0xA4.
  EXPECT_EQ(a[rec::kBayStatus + 1 - 56], 0x80 | (1 << 5) | 0x04);
  EXPECT_EQ(a[rec::kSensor + 5 + 2 - 56], 70);
  EXPECT_EQ(ReadBigEndian64(a + rec::kArrayCapacity - 56), 1953546240u);
  // The repair state sits in the top two bits of its byte, so the shift by 6 leaves a value from 0
  // to 3.
  EXPECT_EQ(a[rec::kActiveRepair - 56] >> 6, 1);
  EXPECT_EQ(a[rec::kAlarmable - 56] & 0x10, 0x10);
}

#if !KOVAN_MONITOR_EDITION
TEST_F(StatusReadTest, RevisionClassSelectsTheArrayAnswerLength) {
  // Class 2 expects 129 bytes; a 128-byte answer fails the footer position.
  Load("drive 1 enclosure\nrevision \"2.20\"\ne5-length 128\n");
  CKovanStatus status(1, sim_);
  ASSERT_TRUE(status.Identify());
  ASSERT_EQ(status.m_nRevisionClass, 2);
  EXPECT_FALSE(status.ReadStatus());
  EXPECT_EQ(status.m_dwError, 23u);
  // The footer 0x55 0xAA starts two bytes before the end of an answer. For 129 bytes that is 127
  // (0x7f), for 128 bytes it is 126 (0x7e), and these are the two positions in the message.
  EXPECT_STREQ(status.m_szError, "Footer:0000007f != 0000007e");
  // The blocks read before the failing one stay.
  EXPECT_EQ(status.m_StatusArea[AreaPos(rec::kCaseBlock)], 0xE4);
  EXPECT_EQ(status.m_StatusArea[AreaPos(rec::kArrayBlock)], 0);

  // The same object reads again without another Identify, so the class found above still applies.
  Load("drive 1 enclosure\nrevision \"2.20\"\n");
  ASSERT_TRUE(status.ReadStatus());
  EXPECT_EQ(status.m_StatusArea[AreaPos(rec::kArrayBlock) + 1], 129);
  EXPECT_EQ(status.m_StatusArea[AreaPos(rec::kArrayBlock) + 127], 0x55);
  EXPECT_EQ(status.m_StatusArea[AreaPos(rec::kArrayBlock) + 128], 0xAA);
}
#endif

TEST_F(StatusReadTest, ShortArrayAnswerLeavesAZeroBehindIt) {
  Load("drive 1 enclosure\nrevision \"1.20\"\n");
  CKovanStatus status(1, sim_);
  ASSERT_TRUE(status.Identify());
  // The filler makes untouched bytes visible. A 128-byte answer covers offsets 0 to 127 of the
  // block, so a zero at offset 128 must have been written by the read and cannot be left over from
  // before.
  std::memset(status.m_StatusArea, 0x77, sizeof status.m_StatusArea);
  ASSERT_TRUE(status.ReadStatus());
  EXPECT_EQ(status.m_StatusArea[AreaPos(rec::kArrayBlock) + 1], 128);
  EXPECT_EQ(status.m_StatusArea[AreaPos(rec::kArrayBlock) + 126], 0x55);
  EXPECT_EQ(status.m_StatusArea[AreaPos(rec::kArrayBlock) + 127], 0xAA);
#if !KOVAN_MONITOR_EDITION
  EXPECT_EQ(status.m_StatusArea[AreaPos(rec::kArrayBlock) + 128], 0);
#endif
}

TEST_F(StatusReadTest, MonitorEditionAlwaysExpects128) {
  // Firmware of class 2 sends 129 bytes: only the manager edition takes them.
  Discover("drive 1 enclosure\nrevision \"2.20\"\n");
  CKovanStatus& status = *table_.slot[0];
  // Comparing with the edition constant lets one test cover both builds: the read succeeds in the
  // manager edition and fails in the monitor edition.
  EXPECT_EQ(status.ReadStatus(), !kMonitorEdition);
}

// One poll: the faults in force, the value of m_dwError before and after, and the number of events
// and of one-second waits it must cause.
struct PollCase {
  const char* name;
  const char* faults;
  uint32_t errorBefore;
  uint32_t errorAfter;
  int reports;
  int sleeps;
};

// A poll makes at most two attempts, with a wait of 1000 ms between them, and reports each failed
// one. The error that remains is that of the last attempt. In the row "retry fails elsewhere" the
// first attempt stops at e1 with 1117; that fault is then used up, so the second attempt gets past
// e1, stops at e2 and leaves 22.
TEST_F(StatusReadTest, PollRetriesOnceAndReports) {
  const PollCase cases[] = {
      {"sound read", "", 0, 0, 0, 0},
      // Whatever an earlier command left (discovery's first read, a control
      // whose open failed) does not survive a poll that reads.
      {"sound read clears an old error", "", 23, 0, 0, 0},
      {"one failure", "fault e4 drive-error 4 times 1\n", 0, 0, 1, 1},
      {"two failures", "fault e4 drive-error 4\n", 0, 22, 2, 1},
      {"retry fails elsewhere", "fault e1 error 1117 times 1\nfault e2 drive-error 4 times 1\n", 0, 22, 2, 1},
      // A drive that is gone is an access error like any other.
      {"drive gone", "fault open error 2\n", 0, 2, 2, 1},
      {"drive back for the retry", "fault open error 2 times 1\n", 23, 0, 1, 1},
  };
  for (const PollCase& c : cases) {
    SCOPED_TRACE(c.name);
    events_.Clear();
    sleeps_.clear();
    Discover("drive 4 enclosure\n");
    // The faults go in after discovery, so that discovery meets a sound drive and a "times 1"
    // fault is still unused when the poll starts.
    AddFaults(4, c.faults);
    CKovanStatus& status = *table_.slot[0];
    status.m_dwError = c.errorBefore;
    PollEnclosure(status, Env());
    EXPECT_EQ(status.m_dwError, c.errorAfter);
    const auto events = events_.Events();
    EXPECT_EQ(events.size(), static_cast<size_t>(c.reports));
    for (const RecordedEvent& e : events) {
      EXPECT_EQ(e.eventId, MSG_ERROR_EVENT);
      EXPECT_EQ(e.strings[0].rfind(kMonitorEdition ? "PELKAR Series access error occurred.\r\n\r\n"
                                                   : "RAID Controller Series access error occurred.\r\n\r\n",
                                   0),
                0u)
          << e.strings[0];
    }
    EXPECT_EQ(sleeps_, std::vector<uint32_t>(c.sleeps, 1000));
    // Failed attempts must close the drive as well, or handles would pile up with every poll.
    EXPECT_EQ(sim_.OpenHandles(), 0);
  }
}

TEST_F(StatusReadTest, VanishedDriveIsGivenUpWithErrorTwo) {
  // Unplugged or powered off while monitored: the scenario no longer has it.
  Discover("drive 5 enclosure\n");
  sim_.SetScenario({});
  CKovanStatus& status = *table_.slot[0];
  PollEnclosure(status, Env());
  // The poll leaves 2 for a missing drive, so the caller can see that the enclosure is gone.
  // ReadVendorData on its own returns false and leaves 0 in that case, as
  // drive_access_win32_test.cc checks.
  EXPECT_EQ(status.m_dwError, 2u);
  EXPECT_STREQ(status.m_szError, "CreateFile(\\\\.\\PhysicalDrive5)");
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("2: "), std::string::npos);
  EXPECT_NE(reports[0].find("CreateFile(\\\\.\\PhysicalDrive5)"), std::string::npos);
  EXPECT_EQ(sleeps_, std::vector<uint32_t>{1000});
}

TEST_F(StatusReadTest, ReportCarriesTheEnclosureText) {
  Discover("drive 2 enclosure\n");
  // The drive answers e1 with the code of e2. The read compares the echoed code with the one it
  // asked for, so an answer to another command is refused with error 23. The fault has no "times"
  // limit, so the retry fails too and there are two events.
  AddFaults(2, "fault e1 echo e2\n");
  PollEnclosure(*table_.slot[0], Env());
  const auto events = events_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].strings[0].find("DICC:e1 != CommandCode:e2"), std::string::npos);
  EXPECT_EQ(events[0].strings[1], "23");
  EXPECT_EQ(events[0].strings[2], "23");
}

TEST_F(StatusReadTest, SystemPauseAndStopAreReadOnce) {
  for (const char* status : {"system-pause", "system-stop", "7"}) {
    SCOPED_TRACE(status);
    Discover(std::string("drive 3 enclosure\nstatus ") + status + "\n");
    CKovanStatus& e = *table_.slot[0];
    // Byte 2 of the area holds the status. Discovery has already stored the paused or stopped
    // value there, and with it in place the poll would send nothing.
    e.m_StatusArea[2] = 0;  // as before the first read
    PollEnclosure(e, Env());
    EXPECT_EQ(sim_.CommandLog(), "3:read e1");
    sim_.ClearCommands();
    // The enclosure recovers, but it is not read again.
    sim_.Update([](SimScenario& s) { s.drives[3].enclosure.status = 0; });
    PollEnclosure(e, Env());
    PollEnclosure(e, Env());
    EXPECT_EQ(sim_.CommandLog(), "");
  }
}

TEST_F(StatusReadTest, RebuildPauseGetsThePauseCommandFirst) {
  // Without disks the read leaves out e2 and e3, which keeps the expected logs short. Discovery
  // has already stored status 3, so the very first poll of the manager edition sends control 20.
  Discover("drive 3 enclosure\nstatus rebuild-pause\nhdd 1 none\nhdd 2 none\n");
  CKovanStatus& e = *table_.slot[0];
  PollEnclosure(e, Env());
  PollEnclosure(e, Env());
#if KOVAN_MONITOR_EDITION
  EXPECT_EQ(sim_.CommandLog(), "3:read e1 3:read e4 3:read e5 3:read e1 3:read e4 3:read e5");
#else
  EXPECT_EQ(sim_.CommandLog(), "3:control 20 3:read e1 3:read e4 3:read e5 3:control 20 3:read e1 3:read e4 3:read e5");
#endif
  sim_.ClearCommands();
  sim_.Update([](SimScenario& s) { s.drives[3].enclosure.status = 2; });
  PollEnclosure(e, Env());  // reads rebuilding: the area said 3 before this read
  sim_.ClearCommands();
  // The stored status is now 2, so the pause command is no longer sent before the read.
  PollEnclosure(e, Env());
  EXPECT_EQ(sim_.CommandLog(), "3:read e1 3:read e4 3:read e5");
}

// Each drive stands for one case: 0 is switched off, 1 is skipped for its status, 2 for its
// revision and 3 for its pending error, 4 fails twice, and 5 fails once and succeeds on the retry.
// That makes one command for drive 0 and two each for drives 4 and 5, with three reports and two
// waits.
TEST_F(StatusReadTest, BuzzerOffPass) {
  Discover(
      "drive 0 enclosure\nbuzzer on\n"
      "drive 1 enclosure\nbuzzer on\nstatus system-pause\n"
      "drive 2 enclosure\nbuzzer on\nrevision \"1.09\"\n"
      "drive 3 enclosure\nbuzzer on\n"
      "drive 4 enclosure\nbuzzer on\nfault control 10 drive-error 4\n"
      "drive 5 enclosure\nbuzzer on\nfault control 10 drive-error 4 times 1\n");
  ASSERT_EQ(table_.count, 6u);
  for (unsigned i = 0; i < table_.count; ++i) PollEnclosure(*table_.slot[i], Env());
  // This is set after the polls because a poll that reads successfully puts m_dwError back to 0.
  table_.slot[3]->m_dwError = 5;  // about to be given up
  sim_.ClearCommands();
  events_.Clear();
  sleeps_.clear();
  BuzzerOff(table_, Env());
  EXPECT_EQ(sim_.CommandLog(), "0:control 10 4:control 10 4:control 10 5:control 10 5:control 10");
  const SimScenario s = sim_.Scenario();
  EXPECT_FALSE(s.drives[0].enclosure.buzzer);
  EXPECT_TRUE(s.drives[1].enclosure.buzzer);
  EXPECT_TRUE(s.drives[4].enclosure.buzzer);
  EXPECT_FALSE(s.drives[5].enclosure.buzzer);
  EXPECT_EQ(events_.Events().size(), 3u) << "drive 4 twice, drive 5 once";
  EXPECT_EQ(sleeps_, std::vector<uint32_t>(2, 1000));
  EXPECT_EQ(table_.slot[4]->m_dwError, 0u) << "a failed buzzer-off never gives an enclosure up";
  EXPECT_EQ(table_.slot[3]->m_dwError, 5u);
  EXPECT_EQ(trace_, "BEGIN: BuzzerOff()\nEND: BuzzerOff()\n");
}

#if !KOVAN_MONITOR_EDITION
// Start and stop by hand pass over enclosures whose status is rebuilding or rebuild-pause, so
// drives 1 and 3 get the command. The scheduled start does not look at the status and also
// commands drives 0 and 2.
TEST_F(StatusReadTest, ActiveRepairSkipsRebuildingEnclosures) {
  Discover(
      "drive 0 enclosure\nstatus rebuilding\n"
      "drive 1 enclosure\n"
      "drive 2 enclosure\nstatus rebuild-pause\n"
      "drive 3 enclosure\nstatus degrading\n");
  for (unsigned i = 0; i < table_.count; ++i) PollEnclosure(*table_.slot[i], Env());
  sim_.ClearCommands();
  StartActiveRepair(table_);
  EXPECT_EQ(sim_.CommandLog(), "1:control 29 3:control 29");
  EXPECT_EQ(sim_.Scenario().drives[1].enclosure.activeRepair, 1);
  sim_.ClearCommands();
  StopActiveRepair(table_);
  EXPECT_EQ(sim_.CommandLog(), "1:control 28 3:control 28");
  EXPECT_EQ(sim_.Scenario().drives[1].enclosure.activeRepair, 0);
  sim_.ClearCommands();
  // Giving up an enclosure empties its slot without moving the others, so code that walks the
  // table must expect null slots below count.
  table_.slot[1].reset();  // given up
  ScheduledActiveRepairStart(table_);
  EXPECT_EQ(sim_.CommandLog(), "0:control 29 2:control 29 3:control 29");
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(StatusReadTest, ActiveRepairFailureIsReportedUnder112) {
  Discover("drive 1 enclosure\nfault control 29 error 1117\n");
  StartActiveRepair(table_);
  const auto events = events_.Events();
  // The fault has no limit, so a retry would have produced a second event. One event shows that
  // the start command is sent once.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].strings[0], "Error occurred during service running.\r\n\r\nSmartNonData\r\n");
  EXPECT_EQ(events[0].strings[1], "1117");
}
#endif

TEST_F(StatusReadTest, CommandsToOneEnclosureNeverOverlap) {
  // Two threads command the same enclosure; each command holds the drive
  // open for a while, so overlapping commands would show two open handles.
  CEnclosureSimulator sim;  // real delays
  SimScenario scenario;
  ScenarioError error;
  ASSERT_TRUE(ParseScenario("drive 1 enclosure\nfault any delay 1\n", &scenario, &error));
  sim.SetScenario(scenario);
  CKovanStatus e(1, sim);
  EnclosureEnv env;
  // The wait does nothing here, so time passes only in the simulator's delays.
  env.sleep = [](uint32_t) {};
  // The thread uses e by reference, so it must be joined before e and sim are destroyed.
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) e.SendVendorCommand(kControlBuzzerOff);
  });
  for (int i = 0; i < 10; ++i) PollEnclosure(e, env);
  other.join();
  // A peak of 1 shows that the drive was opened and that no second open came before the first was
  // closed.
  EXPECT_EQ(sim.PeakOpenHandlesPerDrive(), 1);
  EXPECT_EQ(sim.OpenHandles(), 0);
  EXPECT_EQ(e.m_dwError, 0u);
}

}  // namespace
}  // namespace kovan
