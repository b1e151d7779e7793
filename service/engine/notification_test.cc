/*
 * Drives the notification builder with hand-made summary entries and compares two outputs that
 * come from the same rows: the mail text and the recorded events. The fixture installs a table
 * message source and an event recorder as the shared reporting, which the code under test fetches
 * for itself, so no test passes a source as an argument. Tests that need long, empty or failing
 * messages install a FixedSource over it after the fixture's set-up. The expected strings are
 * spelled out in full, so a change of wording in the message table fails here too.
 */
#include "service/engine/notification.h"

#include <gtest/gtest.h>

#include "common/service_message_ids.h"
#include "service/engine/summary.h"

namespace kovan {
namespace {

class NotificationTest : public ::testing::Test {
 protected:
  // SetReporting hands back what was installed before, and TearDown restores it. That also drops
  // the pointers to sources and recorders that a test keeps on its own stack, which are gone by
  // the time TearDown runs.
  void SetUp() override { previous_ = SetReporting({&messages_, &events_, nullptr}); }
  void TearDown() override { SetReporting(previous_); }
  CTableMessageSource messages_{ServiceMessageTable()};
  CEventRecorder events_;
  Reporting previous_;
};

// A source whose every message is the same long text, or fails.
class FixedSource : public IMessageSource {
 public:
  FixedSource(std::string text, uint32_t error = 0) : text_(std::move(text)), error_(error) {}
  uint32_t Format(uint32_t, std::span<const MsgArg>, std::string* out) override {
    // An error returns before the output is written, so the caller has only the code to build its
    // fallback line from.
    if (error_ != 0) return error_;
    *out = text_;
    return 0;
  }
  uint32_t SystemText(uint32_t, std::string*) override { return 317; }

 private:
  std::string text_;
  uint32_t error_;
};

TEST_F(NotificationTest, LoadMessageTextFormatsOrFallsBack) {
  std::string buffer;
  EXPECT_EQ(LoadMessageText(&buffer, MSG_STATUS_UPDATE, 3), 0u);
  EXPECT_EQ(buffer, "Status information can not update to (3).\r\n");
  // The table has no text for 999; its source answers 317, which the loader returns and also
  // writes into the fallback line.
  constexpr uint32_t kNoSuchMessage = 999;
  EXPECT_EQ(LoadMessageText(&buffer, kNoSuchMessage), 317u);
  EXPECT_EQ(buffer, "ID 999:Error 317");

  // Success with an empty text is a case of its own: the result stays 0 and the buffer names the
  // id, 110 for MSG_STATUS_UPDATE.
  FixedSource empty("");
  SetReporting({&empty, &events_, nullptr});
  EXPECT_EQ(LoadMessageText(&buffer, MSG_STATUS_UPDATE), 0u);
  EXPECT_EQ(buffer, "ID 110:NULL");

  // 300 characters are cut to kMessageTextLimit, 255.
  FixedSource longText(std::string(300, 'x'));
  SetReporting({&longText, &events_, nullptr});
  LoadMessageText(&buffer, MSG_STATUS_UPDATE);
  EXPECT_EQ(buffer.size(), 255u);
}

#if !KOVAN_MONITOR_EDITION
// The state byte holds the status code in its high four bits and the drive number in its low four:
// 0x94 is code 9 on drive 4. In the case byte the low two bits are the disk errors and the high
// four the bays, so 0x90 marks the first and the fourth bay.
SUMMARYENTRY Entry(uint8_t state, uint8_t hddCase = 0, uint8_t alarm = 0, uint32_t error = 0) {
  SUMMARYENTRY e;
  e.byState = state;
  e.byHddCase = hddCase;
  e.byAlarm = alarm;
  e.dwError = error;
  return e;
}

struct Expected {
  // The cases give the type as a plain number: 1 is an error event, 2 a warning.
  uint16_t type;
  std::string text;  // the event's single string, also the line
};

TEST_F(NotificationTest, RowsInOrder) {
  const std::string l120 =
      "- RAID Controller Series firmware installed on PhysicalDrive2 is not compliant with this utility. This utility "
      "requires firmware revision 1.10 or higher revision.\r\n";
  const std::string l126_2 = "- Unknown state detected on PhysicalDrive2 RAID Hard disk.\r\n";
  // Temperature is the one condition whose line and event use different messages: the mail carries
  // l131 whatever the switch says, while the event is e132 with the switch on and e133 with it
  // off.
  const std::string l131 =
      "- The error of the machine body went beyond the specification.\r\nPlease shut down the machine.";
  const std::string e132 =
      "- The machine is shut down because the error of the machine body went beyond the specification.\r\n";
  const std::string e133 =
      "- The machine needed to be shut down because the error of the machine body went beyond the "
      "specification.\r\n";
  // Lines and events are listed apart because they can differ in wording, though not in number
  // here. Code 15, as in 0xF2, gives two rows: the firmware check stands alone, and the state
  // chain after it names that code again.
  struct Case {
    const char* what;
    SUMMARYENTRY entry;
    uint32_t tempShutdown;
    std::vector<std::string> lines;
    std::vector<Expected> events;
  } cases[] = {
      {"firmware not supported on drive 2", Entry(0xF2), 0, {l120, l126_2}, {{1, l120}, {1, l126_2}}},
      {"given up with error 23",
       Entry(0x01, 0, 0, 23),
       0,
       {"- Access error(23) occurred on PhysicalDrive1 RAID Controller.\r\n"},
       {{1, "- Access error(23) occurred on PhysicalDrive1 RAID Controller.\r\n"}}},
      {"rebuild pause is a warning",
       Entry(0x32),
       0,
       {"- Rebuild Pause detected on PhysicalDrive2 RAID Hard disk.\r\n"},
       {{2, "- Rebuild Pause detected on PhysicalDrive2 RAID Hard disk.\r\n"}}},
      {"rebuilding says nothing", Entry(0x21), 0, {}, {}},
      {"degrading since start is a degrading warning",
       Entry(0xE1),
       0,
       {"- Degrading detected on PhysicalDrive1 RAID Hard disk.\r\n"},
       {{2, "- Degrading detected on PhysicalDrive1 RAID Hard disk.\r\n"}}},
      {"degrading",
       Entry(0x10),
       0,
       {"- Degrading detected on PhysicalDrive0 RAID Hard disk.\r\n"},
       {{2, "- Degrading detected on PhysicalDrive0 RAID Hard disk.\r\n"}}},
      {"system pause",
       Entry(0x43),
       0,
       {"- System Pause detected on PhysicalDrive3 RAID Controller. Recovery operation requires for normal usage.\r\n"},
       {{1,
         "- System Pause detected on PhysicalDrive3 RAID Controller. Recovery operation requires for normal "
         "usage.\r\n"}}},
      {"system stop, two blanks",
       Entry(0x53),
       0,
       {"- System Stop detected on PhysicalDrive3  RAID Controller. Recovery operation requires for normal usage.\r\n"},
       {{1,
         "- System Stop detected on PhysicalDrive3  RAID Controller. Recovery operation requires for normal "
         "usage.\r\n"}}},
      {"undefined state 9",
       Entry(0x94),
       0,
       {"- Unknown state detected on PhysicalDrive4 RAID Hard disk.\r\n"},
       {{1, "- Unknown state detected on PhysicalDrive4 RAID Hard disk.\r\n"}}},
      {"temperature, switch off", Entry(0x00, 0x10, kAlarmTemperature), 0, {l131}, {{1, e133}}},
      {"temperature, switch on", Entry(0x00, 0x10, kAlarmTemperature), 1, {l131}, {{1, e132}}},
      {"power, then both disks, then Active Repair",
       Entry(0x01, 0x03, kAlarmPower | kAlarmActiveRepairError),
       0,
       {"- The error of electric power supply was detected.",
        "- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD1.\r\n",
        "- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD2.\r\n", "- Error occured with Active Repair.\r\n"},
       {{1, "- The error of electric power supply was detected."},
        {1, "- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD1.\r\n"},
        {1, "- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD2.\r\n"},
        {1, "- Error occured with Active Repair.\r\n"}}},
      {"case bits alone (failed fans) are case errors, bay by bay",
       Entry(0x01, 0x90),
       0,
       {"- CASE error occurred on PhysicalDrive1 RAID Hard disk HDD1.\r\n",
        "- CASE error occurred on PhysicalDrive1 RAID Hard disk HDD4.\r\n"},
       {{1, "- CASE error occurred on PhysicalDrive1 RAID Hard disk HDD1.\r\n"},
        {1, "- CASE error occurred on PhysicalDrive1 RAID Hard disk HDD4.\r\n"}}},
      {"a case bit beside the power line is told by that line",
       Entry(0x00, 0x20, kAlarmPower),
       0,
       {"- The error of electric power supply was detected."},
       {{1, "- The error of electric power supply was detected."}}},
  };
  for (const Case& c : cases) {
    events_.Clear();
    SUMMARYENTRY entries[kSummarySlots] = {};
    // The other slots stay zero; code 0 without error or alarm makes no row, so all output comes
    // from slot 0.
    entries[0] = c.entry;
    // Old content must be cleared even when no line is appended, as in the rebuilding case.
    std::string text = "stale";
    const bool appended = MakeNotification(entries, c.tempShutdown, &text);
    std::string expectedText;
    // CR LF goes in front of each line, the first included, so a text that is not empty starts
    // with a line break.
    for (const std::string& line : c.lines) expectedText += "\r\n" + line;
    EXPECT_EQ(appended, !c.lines.empty()) << c.what;
    EXPECT_EQ(text, expectedText) << c.what;
    const auto ev = events_.Events();
    // Must hold before the loop, which uses the recorded count to index the expected events.
    ASSERT_EQ(ev.size(), c.events.size()) << c.what;
    for (size_t i = 0; i < ev.size(); ++i) {
      // Events are recorded under the one id MSG_NOTIFICATION with the row's message as their
      // string, so only type and text tell the rows apart.
      EXPECT_EQ(ev[i].eventId, MSG_NOTIFICATION) << c.what;
      EXPECT_EQ(ev[i].type, c.events[i].type) << c.what << " #" << i;
      EXPECT_EQ(ev[i].strings, std::vector<std::string>{c.events[i].text}) << c.what << " #" << i;
    }
  }
}

TEST_F(NotificationTest, EveryEntrySpeaksInSlotOrder) {
  SUMMARYENTRY entries[kSummarySlots] = {};
  entries[0] = Entry(0x23);  // rebuilding: nothing to say
  // Five rows from one entry: degrading, temperature, supply and both disks. With the row of slot
  // 6 that makes the six events below.
  entries[1] = Entry(0x11, 0x03, kAlarmTemperature | kAlarmPower);
  // Slot 6 holds drive 5: the line takes its number from the entry, not from the slot.
  entries[6] = Entry(0x05, 0, 0, 23);
  std::string text;
  EXPECT_TRUE(MakeNotification(entries, 1, &text));
  const std::vector<std::string> lines = {
      "- Degrading detected on PhysicalDrive1 RAID Hard disk.\r\n",
      "- The error of the machine body went beyond the specification.\r\nPlease shut down the machine.",
      "- The error of electric power supply was detected.",
      "- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD1.\r\n",
      "- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD2.\r\n",
      "- Access error(23) occurred on PhysicalDrive5 RAID Controller.\r\n",
  };
  std::string expected;
  for (const std::string& line : lines) expected += "\r\n" + line;
  EXPECT_EQ(text, expected);
  const auto ev = events_.Events();
  ASSERT_EQ(ev.size(), 6u);
  EXPECT_EQ(ev[0].type, EVENTLOG_WARNING_TYPE_);
  // The switch is on in this call, so the event says the machine is shut down, while the mailed
  // line still asks for it.
  EXPECT_EQ(ev[1].strings[0],
            "- The machine is shut down because the error of the machine body went beyond the specification.\r\n");
  EXPECT_EQ(ev[5].strings[0], lines[5]);
  EXPECT_TRUE(AnyTemperatureError(entries));
  // A supply error alone must not count, since this result decides on the machine's shutdown.
  entries[1].byAlarm = kAlarmPower;
  EXPECT_FALSE(AnyTemperatureError(entries));
}

TEST_F(NotificationTest, LinesBeyondTheLimitAreLeftOutButLogged) {
  // Eight conditions with 255-character lines: seven fit (7 x 257 = 1799),
  // the eighth would reach 2056 characters.
  FixedSource longText(std::string(255, 'x'));
  SetReporting({&longText, &events_, nullptr});
  SUMMARYENTRY entries[kSummarySlots] = {};
  // The eight rows are firmware, access error 5, unknown state, temperature, supply, two disks and
  // Active Repair.
  entries[0] = Entry(0xF0, 0x03, kAlarmTemperature | kAlarmPower | kAlarmActiveRepairError, 5);
  std::string text;
  EXPECT_TRUE(MakeNotification(entries, 0, &text));
  EXPECT_EQ(text.size(), 7u * 257u);
  EXPECT_LT(text.size(), kNotificationLimit);
  EXPECT_EQ(events_.Events().size(), 8u);
}

TEST_F(NotificationTest, FailedFormattingStillGivesLineAndEvent) {
  FixedSource failing("", 1815);
  CEventRecorder events;
  SetReporting({&failing, &events, nullptr});
  SUMMARYENTRY entries[kSummarySlots] = {};
  entries[0] = Entry(0x12);
  std::string text;
  // The fallback text counts as a line, so the result is true although no message could be
  // formatted.
  EXPECT_TRUE(MakeNotification(entries, 0, &text));
  EXPECT_EQ(text, "\r\nID 122:Error 1815");
  // The event text cannot be formatted either: the reporting drops it, as an
  // event for an unknown message.
  EXPECT_TRUE(events.Events().empty());
}
#endif

}  // namespace
}  // namespace kovan
