/*
 * Drives the error composition through a real link whose pipe is answered by a fake service, and
 * compares the text and all five flags. Load changes the service's answer and polls; Check
 * composes once and so also moves on what the composition remembers. The order of Load and Check
 * pairs therefore matters: the table test starts each row with a new composition, while the later
 * tests chain several polls to see when a condition counts as changed.
 */
#include "tray/shell/compose.h"

#include <gtest/gtest.h>

#include "tray/link/link_fake.h"

namespace kovan::tray {
namespace {

using testing::CFakeService;
using testing::CTrayReportingScope;

// The state byte holds the status code in its high four bits and the drive number in its low four:
// 0x32 is status 3 on PhysicalDrive2. In hddCase the low bits are disks and the high four are case
// bays, so 0x90 means bays 1 and 4. In alarm, 0x01 is the Active Repair error, 0x02 temperature
// and 0x04 power.
struct Entry {
  uint8_t state, hddCase, alarm;
  uint32_t error;
  bool quiet = false;  // record byte 505 bit 4: no alarm from this enclosure
};

// The text is compared whole, so the order of the lines and their line breaks count as well.
struct Expect {
  bool show, alarm, blink, severe, changed;
  std::string text;
};

class ComposeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each request the link sends down the pipe is answered from service_ as it stands at that
    // moment, so a change to the service reaches the link with the next request.
    pipe_.SetServer([this](const std::string& raw) { return service_.Answer(raw); });
  }

  // One status poll that brings these entries (a new ID each time).
  void Load(const std::vector<Entry>& entries, uint32_t errorId = 1) {
    // The record count comes from the list, so an empty list makes the link report no enclosure.
    service_.Set(++id_, errorId, static_cast<uint8_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      SUMMARYENTRY& e = service_.response.Summary.Entry[i];
      e.byState = entries[i].state;
      e.byHddCase = entries[i].hddCase;
      e.byAlarm = entries[i].alarm;
      e.dwError = entries[i].error;
      // Written for loud entries too, so a quiet mark from an earlier load cannot linger.
      RecordBytes(service_.records[i])[rec::kAlarmable] = entries[i].quiet ? 0x10 : 0x00;
    }
    link_.Request(CMD_STATUS);
  }

  void Check(const Expect& x) {
    // The composition has to clear old text itself; a leftover would fail the rows that expect an
    // empty string.
    std::string text = "stale";
    composition_.ComposeErrorText(link_, text);
    EXPECT_EQ(composition_.m_bShowError, x.show);
    EXPECT_EQ(composition_.m_bAlarm, x.alarm);
    EXPECT_EQ(composition_.m_bBlink, x.blink);
    EXPECT_EQ(composition_.m_bSevere, x.severe);
    EXPECT_EQ(composition_.m_bChanged, x.changed);
    EXPECT_EQ(text, x.text);
  }

  CTrayReportingScope reporting_;
  CFakeService service_;
  CMemoryPipe pipe_;
  CMemoryLinkHost host_;
  // Built from the pipe and the host, so it must be declared after them; it is then also destroyed
  // before them.
  CMonitorLink link_{pipe_, host_};
  CErrorComposition composition_;
  uint32_t id_ = 0;
};

const char kDegraded0[] = "- Degrading detected on PhysicalDrive0 RAID Hard disk.\r\n";
const char kStop0[] =
    "- System Stop detected on PhysicalDrive0 RAID Hard disk. Recovery operation requires for normal usage.\r\n";
const char kHdd1On1[] = "- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD1.\r\n";
// Unlike the other messages this one has no line break at its end, so whatever is appended next
// follows directly on the same line.
const char kRepair[] = "Error occured with Active Repair.";

// One composition from a fresh start, for each condition of the summary.
TEST_F(ComposeTest, ConditionsAtStart) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    // A new composition compares with zeroed entries. The access error has state 0x05, status 0,
    // so it shows without being marked changed; the unsupported firmware has 0xF4, status 15, and
    // is marked.
    Expect x;
  };
  // Severity carries over to later entries within one composition: a system stop in entry 0 hides
  // the disk line of entry 1, while a disk error in entry 0 has already been written when the stop
  // in entry 1 is reached.
  const Case cases[] = {
      {"all normal, rebuilding", {{0x00, 0, 0, 0}, {0x21, 0, 0, 0}}, {false, false, false, false, false, ""}},
      {"rebuild pause",
       {{0x00, 0, 0, 0}, {0x32, 0, 0, 0}},
       {true, true, true, false, true, "- Rebuild Pause detected on PhysicalDrive2 RAID Hard disk.\r\n"}},
      {"degraded at start", {{0x10, 0, 0, 0}}, {true, true, true, false, true, kDegraded0}},
      {"degraded already when the service began (14)",
       {{0xE0, 0, 0, 0}},
       {false, false, true, false, false, kDegraded0}},
      {"system pause",
       {{0x43, 0, 0, 0}},
       {true, true, true, true, true,
        "- System Pause detected on PhysicalDrive3 RAID Hard disk. Recovery operation requires for normal usage.\r\n"}},
      {"system stop", {{0x50, 0, 0, 0}}, {true, true, true, true, true, kStop0}},
      {"undefined state",
       {{0x92, 0, 0, 0}},
       {true, true, true, true, true, "- Unknown state detected on PhysicalDrive2 RAID Hard disk.\r\n"}},
      {"firmware not supported",
       {{0xF4, 0, 0, 0}},
       {true, false, false, true, true,
        "- RAID controller firmware installed on PhysicalDrive4 is not compliant with this utility. This utility "
        "requires firmware revision 1.10 or higher revision.\r\n"}},
      {"access error",
       {{0x05, 0, 0, 23}},
       {true, false, false, true, false, "- Access error(23) occurred on PhysicalDrive5 RAID controller.\r\n"}},
      {"system stop before a disk error",
       {{0x50, 0, 0, 0}, {0x01, 0x01, 0, 0}},
       {true, true, true, true, true, kStop0}},
      {"disk error before a system stop",
       {{0x01, 0x01, 0, 0}, {0x50, 0, 0, 0}},
       {true, true, true, true, true,
        std::string(kHdd1On1) + "- System Stop detected on PhysicalDrive0 RAID Hard disk. Recovery operation requires "
                                "for normal usage.\r\n"}},
      {"disk error on a quiet enclosure", {{0x01, 0x01, 0, 0, true}}, {true, false, true, false, true, kHdd1On1}},
      {"quiet disk error, loud degrading elsewhere",
       {{0x01, 0x01, 0, 0, true}, {0x10, 0, 0, 0}},
       {true, true, true, false, true, std::string(kHdd1On1) + kDegraded0}},
      {"detail lines in their order",
       {{0x01, 0x03, 0x07, 0}},
       {true, true, true, false, true,
        "- The error of the machine body went beyond the specification.Please shut down the machine.\r\n"
        "- The error of electric power supply was detected.\r\n" +
            std::string(kHdd1On1) + "- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD2.\r\n" + kRepair}},
      {"Active Repair error runs into the next line",
       {{0x00, 0, 0x01, 0}, {0x10, 0, 0, 0}},
       {true, true, true, false, true, std::string(kRepair) + kDegraded0}},
      {"failed fans: case errors bay by bay, without the alarm",
       {{0x00, 0x90, 0, 0}},
       {true, false, true, false, true,
        "- CASE error occurred on PhysicalDrive0 RAID Hard disk HDD1.\r\n"
        "- CASE error occurred on PhysicalDrive0 RAID Hard disk HDD4.\r\n"}},
      {"a case bit beside the temperature line is told by that line",
       {{0x00, 0x10, 0x02, 0}},
       {true, true, true, false, true,
        "- The error of the machine body went beyond the specification.Please shut down the machine.\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset, a row would be compared with the entries of the row before it, and a
    // condition they share would not count as changed.
    composition_ = CErrorComposition{};
    Load(c.entries);
    Check(c.x);
  }
}

TEST_F(ComposeTest, UnchangedConditionDoesNotReopen) {
  Load({{0x01, 0x01, 0, 0}});
  // The status is 0 throughout this test, so the changed flag can come only from the disk bits:
  // 0x01 is new here and already known at the next poll.
  Check({true, true, true, false, true, kHdd1On1});
  Load({{0x01, 0x01, 0, 0}});
  Check({true, true, true, false, false, kHdd1On1});
  // A second disk fails: a change again.
  Load({{0x01, 0x03, 0, 0}});
  Check({true, true, true, false, true,
         std::string(kHdd1On1) + "- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD2.\r\n"});
  // Cleared: nothing to show, so an open dialog closes.
  Load({{0x01, 0x00, 0, 0}});
  // Only bits that are set now are compared with the earlier ones, so a bit that goes away marks
  // no change.
  Check({false, false, false, false, false, ""});
}

TEST_F(ComposeTest, NewActiveRepairErrorOpensOnceWithoutAlarm) {
  Load({{0x00, 0, 0, 0}});
  Check({false, false, false, false, false, ""});
  Load({{0x00, 0, 0x01, 0}});
  // The enclosure is not quiet; the alarm stays off because the Active Repair line never asks for
  // it.
  Check({true, false, true, false, true, kRepair});
  Load({{0x00, 0, 0x01, 0}});
  Check({true, false, true, false, false, kRepair});
}

TEST_F(ComposeTest, StatusChangeMarksChangeOnlyOnTransition) {
  Load({{0x50, 0, 0, 0}});
  Check({true, true, true, true, true, kStop0});
  Load({{0x50, 0, 0, 0}});
  Check({true, true, true, true, false, kStop0});
  Load({{0x10, 0, 0, 0}});
  // Status 5 to 1 is a transition, so an improvement is marked changed too. Severe is off again
  // because the flags are reset at the start of each composition.
  Check({true, true, true, false, true, kDegraded0});
}

TEST_F(ComposeTest, LinkErrorShownOncePerCode) {
  // The queued result makes the wait for the pipe fail, which leaves the link with an error code
  // and no new summary.
  pipe_.QueueWaitResults({2});
  link_.Request(CMD_STATUS);
  std::string expected;
  {
    // The block gives the lock back before the composition takes it for itself.
    CLinkLock lock(link_);
    expected = link_.GetErrorText();
  }
  // With an empty text the comparisons below would pass without any message having been composed.
  ASSERT_FALSE(expected.empty());
  Check({true, false, false, true, true, expected});
  pipe_.QueueWaitResults({2});
  link_.Request(CMD_STATUS);
  // The code equals the one remembered from the last composition, so the error still shows but is
  // not marked changed.
  Check({true, false, false, true, false, expected});
  // Healthy again with a normal enclosure: nothing to show.
  Load({{0x00, 0, 0, 0}});
  Check({false, false, false, false, false, ""});
  // The same code later is new again, since the healthy pass forgot it.
  pipe_.QueueWaitResults({2});
  link_.Request(CMD_STATUS);
  Check({true, false, false, true, true, expected});
}

TEST_F(ComposeTest, NoEnclosureShownWhenCountBecomesZero) {
  const char kNone[] = "RAID controller cannot detect on the system.\r\n";
  Load({});
  // The remembered count starts at 255, so finding no enclosure at the very first composition is
  // already a change.
  Check({true, false, false, true, true, kNone});
  Load({});
  Check({true, false, false, true, false, kNone});
  Load({{0x00, 0, 0, 0}});
  Check({false, false, false, false, false, ""});
  Load({});
  // The healthy pass stored a count of 1, so dropping to 0 is news again.
  Check({true, false, false, true, true, kNone});
}

}  // namespace
}  // namespace kovan::tray
