// The command channel: request bytes, the answer check with its texts and
// error numbers, open failures, and that no handle outlives a command.
#include <gtest/gtest.h>

#include <cstring>

#include "service/enclosure/enclosure_fake.h"
#include "service/enclosure/kovan_status.h"

namespace kovan {
namespace {

using testing::EnclosureTest;

// Each test gets a fresh simulator and event recorder from the base fixture. Load describes the
// drives and their faults as scenario text, a CKovanStatus built on sim_ then talks to them, and
// the test compares its error members with the simulator's command log and the recorded events.
class ChannelTest : public EnclosureTest {};

// One faulty or sound answer and the outcome expected of it. code and length are what the caller
// asks for, while fault changes what the drive returns; error and text are the expected m_dwError
// and m_szError.
struct AnswerCase {
  const char* name;
  const char* fault;  // scenario fault line for drive 1
  uint8_t code;
  uint8_t length;
  bool ok;
  uint32_t error;
  const char* text;
};

// The answer check, rule by rule, in the order the channel applies them.
TEST_F(ChannelTest, AnswerCheck) {
  // The byte count must cover the 16-byte header plus the requested length: 8 + 16 = 24 passes and
  // 23 fails, and 128 + 16 = 144 for E5. The footer takes the last two bytes of the block, so a
  // request for 28 expects it at 26 (1a), while a block claiming 30 puts it at 28 (1c). Cases with
  // two faults pin the order of the checks, since only the first broken rule is named.
  const AnswerCase cases[] = {
      {"sound E1", "", 0xE1, 8, true, 0, ""},
      {"E1 with 24 bytes returned", "fault e1 returned 24", 0xE1, 8, true, 0, ""},
      {"E1 with 23 bytes returned", "fault e1 returned 23", 0xE1, 8, false, 23, "m_dwBytes:23 < DataLength:24"},
      {"wrong echo", "fault e1 echo e2", 0xE1, 8, false, 23, "DICC:e1 != CommandCode:e2"},
      {"E4 with length 30", "fault e4 length 30", 0xE4, 28, false, 23, "Footer:0000001a != 0000001c"},
      {"swapped footer", "fault e2 footer 55aa", 0xE2, 164, false, 23, "Footer:55aa"},
      {"echo is checked before length", "fault e3 echo 00\nfault e3 returned 1", 0xE3, 164, false, 23,
       "DICC:e3 != CommandCode:00"},
      {"length is checked before the footer", "fault e5 returned 100\nfault e5 footer 1234", 0xE5, 128, false, 23,
       "m_dwBytes:100 < DataLength:144"},
      {"driver error byte", "fault e2 drive-error 4", 0xE2, 164, false, 22,
       "DeviceIoControl(\\\\.\\PhysicalDrive1, SMART_RCV_DRIVE_DATA, e2) : Drive Error 4"},
      {"failed call", "fault read error 1117", 0xE4, 28, false, 1117,
       "DeviceIoControl(\\\\.\\PhysicalDrive1, SMART_RCV_DRIVE_DATA, e4)"},
      {"open refused", "fault open error 5", 0xE1, 8, false, 5, "CreateFile(\\\\.\\PhysicalDrive1)"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Load(std::string("drive 1 enclosure\n") + c.fault + "\n");
    CKovanStatus status(1, sim_);
    EXPECT_EQ(status.ReadVendorData(c.code, c.length), c.ok);
    EXPECT_EQ(status.m_dwError, c.error);
    // The text is compared for failures only; the table says nothing about m_szError after a
    // success.
    if (!c.ok) {
      EXPECT_STREQ(status.m_szError, c.text);
    }
    // Checked after refused and failed commands too, because an early return is where a handle
    // would leak.
    EXPECT_EQ(sim_.OpenHandles(), 0);
  }
  EXPECT_TRUE(events_.Events().empty()) << "the channel reports nothing itself";
}

TEST_F(ChannelTest, SuccessLeavesErrorAndAnswer) {
  Load("drive 3 enclosure\nstatus rebuilding\nraid RAID1\nprogress 128\n");
  CKovanStatus status(3, sim_);
  // A nonzero marker, since 0 could not tell an untouched member from a cleared one.
  status.m_dwError = 77;
  ASSERT_TRUE(status.ReadVendorData(0xE1, 8));
  EXPECT_EQ(status.m_dwError, 77u) << "a successful command leaves m_dwError alone";
  // The echoed code and the length come first, the progress of 128 is at offset 5, and the footer
  // fills the last two of the 8 bytes.
  const uint8_t expected[8] = {0xE1, 8, 0x12, 0x51, 0x00, 128, 0x55, 0xAA};
  EXPECT_EQ(std::memcmp(status.AnswerData(), expected, 8), 0);
  // The count covers the whole answer, 16 header bytes plus a 512-byte sector, however short the
  // block is.
  EXPECT_EQ(status.m_dwBytes, 528u);
}

TEST_F(ChannelTest, RequestRegistersAndSizes) {
  Load("drive 4 enclosure\n");
  CKovanStatus status(4, sim_);
  ASSERT_TRUE(status.ReadVendorData(0xE3, 164));
  ASSERT_TRUE(status.SendVendorCommand(0x10));
  const auto commands = sim_.Commands();
  // Every command opens the drive anew, so two commands log open, read, open, control. Closing
  // adds no entry.
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0].kind, SimCommand::kOpen);
  // Read and write access combined, 0x80000000 | 0x40000000; the share mode 3 likewise allows
  // both.
  EXPECT_EQ(commands[0].access, 0xC0000000u);
  EXPECT_EQ(commands[0].share, 3u);
  // Bytes are in IDEREGS order; the requested block code travels in the cylinder high register.
  const uint8_t read[8] = {0xD0, 1, 0, 0x44, 0xE3, 0xA0, 0xB0, 0};
  EXPECT_EQ(commands[1].controlCode, 0x7C088u);
  EXPECT_EQ(std::memcmp(commands[1].registers, read, 8), 0);
  EXPECT_EQ(commands[1].inSize, 32u);
  EXPECT_EQ(commands[1].outSize, 528u);
  // Here the sub-command 0x10 sits in the sector number register, and both cylinder registers are
  // fixed.
  const uint8_t control[8] = {0xD8, 0xEF, 0x10, 0x4F, 0xC2, 0xA0, 0xB0, 0};
  EXPECT_EQ(commands[3].controlCode, 0x7C084u);
  EXPECT_EQ(std::memcmp(commands[3].registers, control, 8), 0);
  EXPECT_EQ(commands[3].inSize, 32u);
  // A control returns no data, so its answer is the header alone.
  EXPECT_EQ(commands[3].outSize, 16u);
}

TEST_F(ChannelTest, RefusedBuzzerOffOnDrive2) {
  Load("drive 2 enclosure\nfault control 10 drive-error 4\n");
  CKovanStatus status(2, sim_);
  EXPECT_FALSE(status.SendVendorCommand(0x10));
  EXPECT_EQ(status.m_dwError, 22u);
  EXPECT_STREQ(status.m_szError,
               "DeviceIoControl(\\\\.\\PhysicalDrive2, DFP_SEND_DRIVE_COMMAND, ef(10)) : Drive Error 4");
  EXPECT_EQ(sim_.OpenHandles(), 0);
}

// A failed call without a driver error byte keeps its own Win32 number, and the text has no "Drive
// Error" suffix.
TEST_F(ChannelTest, ControlFailureWithoutDriverError) {
  Load("drive 2 enclosure\nfault control error 21\n");
  CKovanStatus status(2, sim_);
  EXPECT_FALSE(status.SendVendorCommand(0x10));
  EXPECT_EQ(status.m_dwError, 21u);
  EXPECT_STREQ(status.m_szError, "DeviceIoControl(\\\\.\\PhysicalDrive2, DFP_SEND_DRIVE_COMMAND, ef(10))");
}

TEST_F(ChannelTest, MissingDriveIsNoError) {
  Load("drive 0 disk\n");
  CKovanStatus status(6, sim_);
  // Stale values show that a missing drive clears both members, unlike a success. Callers see
  // false with error 0 and must ask separately whether the drive is gone, as PollRead does.
  status.m_dwError = 23;
  std::strcpy(status.m_szError, "old");
  EXPECT_FALSE(status.ReadVendorData(0xE1, 8));
  EXPECT_EQ(status.m_dwError, 0u);
  EXPECT_STREQ(status.m_szError, "");
  EXPECT_FALSE(status.SendVendorCommand(0x10));
  EXPECT_EQ(status.m_dwError, 0u);
  EXPECT_TRUE(events_.Events().empty());
}

#if !KOVAN_MONITOR_EDITION
TEST_F(ChannelTest, SmartNonDataReportsItsOwnFailure) {
  // The fault names sub-command 29 only, so the start fails while the stop below still succeeds.
  Load("drive 2 enclosure\nfault control 29 error 31\n");
  CKovanStatus status(2, sim_);
  status.m_dwError = 0;
  EXPECT_FALSE(status.ActiveRepairStart());
  EXPECT_EQ(status.m_dwError, 0u) << "SmartNonData leaves the error members alone";
  EXPECT_STREQ(status.m_szError, "");
  const auto events = events_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].strings[0], "Error occurred during service running.\r\n\r\nSmartNonData\r\n");
  EXPECT_EQ(events[0].strings[1], "31");
  EXPECT_EQ(sim_.OpenHandles(), 0);

  // Its request is the vendor control of the sub-command.
  EXPECT_TRUE(status.ActiveRepairStop());
  const auto commands = sim_.Commands();
  const uint8_t control[8] = {0xD8, 0xD7, 0x28, 0x4F, 0xC2, 0xA0, 0xB0, 0};
  EXPECT_EQ(std::memcmp(commands.back().registers, control, 8), 0);
  EXPECT_EQ(commands.back().outSize, 16u);
}

TEST_F(ChannelTest, SmartNonDataOpenFailureIsReportedAndLeavesNoError) {
  // An error left in the object would make the next monitoring pass give a
  // healthy enclosure up; the control reports its own failure instead.
  struct Case {
    const char* fault;
    const char* error;
  } cases[] = {{"fault open error 5\n", "5"}, {"fault open error 2\n", "2"}};
  // Error 2, file not found, is reported like any other here, whereas ReadVendorData stays silent
  // about a missing drive.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // The recorder outlives the loop pass; without this the second case would count six events.
    events_.Clear();
    Load(std::string("drive 2 enclosure\n") + c.fault);
    CKovanStatus status(2, sim_);
    status.m_dwError = 0;
    EXPECT_FALSE(status.PauseCommand());
    EXPECT_FALSE(status.ActiveRepairStart());
    EXPECT_EQ(status.m_dwError, 0u);
    EXPECT_STREQ(status.m_szError, "");
    // A poll's error waiting for its pass is kept as well.
    status.m_dwError = 23;
    std::strcpy(status.m_szError, "poll");
    EXPECT_FALSE(status.ActiveRepairStop());
    EXPECT_EQ(status.m_dwError, 23u);
    EXPECT_STREQ(status.m_szError, "poll");
    const auto events = events_.Events();
    // One event for each of the three controls, pause, start and stop.
    ASSERT_EQ(events.size(), 3u);
    for (const RecordedEvent& e : events) {
      EXPECT_EQ(e.strings[0], "Error occurred during service running.\r\n\r\nSmartNonData\r\n");
      EXPECT_EQ(e.strings[1], c.error);
    }
  }
}
#endif

}  // namespace
}  // namespace kovan
