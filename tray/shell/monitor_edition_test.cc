// The monitor edition's shell under its own message table: the link's four
// events and short messages, and the error composition's rebuild pause,
// disk and case lines and trimmed text.
#include <gtest/gtest.h>

#include <cstring>

#include "tray/link/link_fake.h"
#include "tray/shell/compose.h"

namespace kovan::tray {
namespace {

using testing::CLinkRig;
using testing::CTrayReportingScope;

static_assert(kLinkEventCount == 4, "STOP, GET, SET, BUZZER_OFF");

class MonitorComposeTest : public ::testing::Test {
 protected:
  void SetUp() override { rig_.service.Set(0, 0, 0); }
  // One status poll that brings these entries (state, hard disk and case bits).
  void Load(std::initializer_list<std::pair<uint8_t, uint8_t>> entries, bool quiet = false) {
    rig_.service.Set(++id_, ++errorId_, static_cast<uint8_t>(entries.size()));
    size_t i = 0;
    for (const auto& [state, hddCase] : entries) {
      SUMMARYENTRY& e = rig_.service.response.Summary.Entry[i];
      e.byState = state;
      e.byHddCase = hddCase;
      RecordBytes(rig_.service.records[i])[rec::kAlarmable] = quiet ? 0x10 : 0x00;
      ++i;
    }
    ASSERT_TRUE(rig_.link.Request(CMD_STATUS));
  }
  std::string Compose() {
    std::string text = "stale";
    composition_.ComposeErrorText(rig_.link, text);
    return text;
  }

  CTrayReportingScope reporting_;
  CLinkRig rig_;
  CErrorComposition composition_;
  uint32_t id_ = 0;
  uint32_t errorId_ = 0;
};

TEST_F(MonitorComposeTest, RebuildPauseIsReportedLikeDegrading) {
  Load({{0x30, 0}});
  EXPECT_EQ(Compose(), "- Rebuild Pause detected on PhysicalDrive0 PELKAR series.");
  EXPECT_TRUE(composition_.m_bShowError);
  EXPECT_TRUE(composition_.m_bBlink);
  EXPECT_TRUE(composition_.m_bAlarm);
  EXPECT_FALSE(composition_.m_bSevere);
  EXPECT_TRUE(composition_.m_bChanged);
  // Unchanged: no new dialog; an enclosure that may not sound gives no alarm.
  Load({{0x30, 0}}, /*quiet=*/true);
  Compose();
  EXPECT_FALSE(composition_.m_bChanged);
  EXPECT_FALSE(composition_.m_bAlarm);
  // Rebuilding is no error in either edition.
  Load({{0x20, 0}});
  EXPECT_EQ(Compose(), "");
  EXPECT_FALSE(composition_.m_bShowError);
}

TEST_F(MonitorComposeTest, DiskBitsAlarmCaseBitsDoNot) {
  struct Case {
    uint8_t hddCase;
    const char* text;
    bool alarm;
  };
  const Case cases[] = {
      {0x40, "- CASE error occurred on PhysicalDrive0 PELKAR series HDD3.", false},
      {0x04, "- HDD error occurred on PhysicalDrive0 PELKAR series HDD3.", true},
      {0x09,
       "- HDD error occurred on PhysicalDrive0 PELKAR series HDD1.\r\n"
       "- HDD error occurred on PhysicalDrive0 PELKAR series HDD4.",
       true},
      {0x82,
       "- HDD error occurred on PhysicalDrive0 PELKAR series HDD2.\r\n"
       "- CASE error occurred on PhysicalDrive0 PELKAR series HDD4.",
       true},
  };
  for (const Case& c : cases) {
    CErrorComposition fresh;
    composition_ = fresh;
    Load({{0x00, c.hddCase}});
    EXPECT_EQ(Compose(), c.text) << int(c.hddCase);
    EXPECT_EQ(composition_.m_bAlarm, c.alarm) << int(c.hddCase);
    EXPECT_TRUE(composition_.m_bBlink) << int(c.hddCase);
    EXPECT_FALSE(composition_.m_bSevere) << int(c.hddCase);
    EXPECT_TRUE(composition_.m_bChanged) << int(c.hddCase);
  }
}

TEST_F(MonitorComposeTest, EachBitIsAChangeOfItsOwn) {
  Load({{0x00, 0x40}});
  Compose();
  Load({{0x00, 0x40}});
  Compose();
  EXPECT_FALSE(composition_.m_bChanged);
  Load({{0x00, 0x41}});
  EXPECT_EQ(Compose(),
            "- HDD error occurred on PhysicalDrive0 PELKAR series HDD1.\r\n"
            "- CASE error occurred on PhysicalDrive0 PELKAR series HDD3.");
  EXPECT_TRUE(composition_.m_bChanged);
  // A bit that goes away is not a new problem.
  Load({{0x00, 0x01}});
  Compose();
  EXPECT_FALSE(composition_.m_bChanged);
}

TEST_F(MonitorComposeTest, SevereStateHidesTheDetailLinesAndEmptyEntriesAreSkipped) {
  // Entry 0 is system stop on drive 0; entry 1 six zero bytes; entry 2 a
  // disk error on drive 2, not shown once the icon is severe.
  Load({{0x50, 0x01}, {0x00, 0x00}, {0x02, 0x01}});
  EXPECT_EQ(Compose(),
            "- System Stop detected on PhysicalDrive0 PELKAR series. Recovery operation requires for normal usage.");
  EXPECT_TRUE(composition_.m_bSevere);
}

TEST_F(MonitorComposeTest, NoEnclosureTextIsTrimmed) {
  rig_.service.Set(++id_, ++errorId_, 0);
  rig_.link.Request(CMD_STATUS);
  EXPECT_EQ(Compose(), "- PELKAR Series cannot detect on the system.");
  EXPECT_TRUE(composition_.m_bSevere);
}

TEST(MonitorLink, ShortRequestsAndResponses) {
  CTrayReportingScope reporting;
  CLinkRig rig;
  rig.service.Set(7, 1, 2, /*next=*/4000, /*interval=*/9000);
  static_assert(sizeof(PIPEREQUEST) == 5 && sizeof(PIPERESPONSE) == 113 && sizeof(KOVANINFO) == 548);
  ASSERT_TRUE(rig.link.Request(CMD_STATUS));
  EXPECT_EQ(rig.link.GetHeldRecordCount(), 2u);
  EXPECT_EQ(rig.link.GetRecord(1)->byDrive, 1);
  EXPECT_EQ(rig.link.Interval, 9000u);
  EXPECT_EQ(rig.link.WaitTime(), 4000u);
  {
    CLinkLock lock(rig.link);
    rig.link.Interval = 12000;
  }
  ASSERT_TRUE(rig.link.Request(CMD_SETTING));
  ASSERT_EQ(rig.service.seen.size(), 2u);
  // Copies: the packed fields are not aligned for a reference.
  const uint8_t commands[] = {rig.service.seen[0].Command, rig.service.seen[1].Command};
  const uint32_t arguments[] = {rig.service.seen[0].Argument, rig.service.seen[1].Argument};
  EXPECT_EQ(commands[0], CMD_STATUS);
  EXPECT_EQ(arguments[0], 0u);
  EXPECT_EQ(commands[1], CMD_SETTING);
  EXPECT_EQ(arguments[1], 12000u);
  // A record count the service never holds is refused, as in the other edition.
  rig.service.Set(8, 2, kMaxEnclosures + 1);
  EXPECT_FALSE(rig.link.Request(CMD_STATUS));
  EXPECT_EQ(rig.link.GetLastErrorCode(), kErrorInvalidData);
  EXPECT_EQ(rig.link.GetErrorText(), "Failed to receive data from service program.\r\n\r\nError(13): ");
}

// Every request that fails, a buzzer-off as much as a poll, waits for the
// interval before the next poll.
TEST(MonitorLink, FailedRequestWaitsTheInterval) {
  CTrayReportingScope reporting;
  CLinkRig rig;
  rig.service.Set(1, 0, 1, /*next=*/60000, /*interval=*/5000);
  rig.pipe.SetServer([&rig](const std::string& raw) {
    if (rig.service.seen.empty()) rig.host.SetEvent(BUZZER_OFF);
    return rig.service.Answer(raw);
  });
  rig.pipe.QueueWaitResults({0, 0, 2});  // initial wait and first poll connect, the buzzer-off request does not
  ASSERT_TRUE(rig.link.Start(nullptr));
  ASSERT_TRUE(rig.host.WaitUntil([&] { return rig.host.Waits().size() >= 2; }));
  EXPECT_EQ(rig.host.Waits()[0], 60000u);
  EXPECT_EQ(rig.host.Waits()[1], 5000u);
  rig.link.SignalStop();
  EXPECT_TRUE(rig.link.Stop());
}

}  // namespace
}  // namespace kovan::tray
