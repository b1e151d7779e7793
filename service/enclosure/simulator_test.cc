// The simulator against the device contract, driven through the raw
// drive-access calls the way the driver would see them.
#include "service/enclosure/simulator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "service/enclosure/ata.h"
#include "service/enclosure/enclosure_fake.h"

namespace kovan {
namespace {

using testing::EnclosureTest;

// Wraps each command in its own open and close, so every helper call adds two entries to the
// history: the open and the command.
class SimulatorTest : public EnclosureTest {
 protected:
  // The arguments ask for read and write access, sharing for both and an existing device, which is
  // what Open accepts. A failed open is reported but does not stop the test; the null handle then
  // makes the next call fail as well.
  DriveHandle OpenDrive(unsigned drive) {
    DriveHandle h = nullptr;
    const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(drive);
    EXPECT_EQ(sim_.Open(path.c_str(), 0xC0000000u, 3, 3, 0, &h), 0u);
    return h;
  }

  // One vendor read through the raw interface.
  uint32_t Read(unsigned drive, uint8_t code, ata::SENDCMDOUTPARAMS* out, uint32_t* returned) {
    ata::SENDCMDINPARAMS in = {};
    in.cBufferSize = 512;
    // In order: feature, sector count, sector number, cylinder low, cylinder high, drive/head,
    // command. The read code travels in cylinder high.
    in.irDriveRegs = {0xD0, 1, 0, 0x44, code, 0xA0, 0xB0, 0};
    // The simulator writes only the bytes of the answer, so clearing the buffer is what lets a
    // test expect zeros after the footer.
    std::memset(out, 0, sizeof *out);
    DriveHandle h = OpenDrive(drive);
    const uint32_t error = sim_.Control(h, ata::kSmartRcvDriveData, &in, 32, out, 528, returned);
    sim_.Close(h);
    return error;
  }

  // The caller passes the sector count instead of having it derived from the sub-command, so that
  // a test can also send a wrong one.
  uint32_t Control(unsigned drive, uint8_t sub, uint8_t count, ata::SENDCMDOUTPARAMS* out) {
    ata::SENDCMDINPARAMS in = {};
    in.irDriveRegs = {0xD8, count, sub, 0x4F, 0xC2, 0xA0, 0xB0, 0};
    std::memset(out, 0, sizeof *out);
    uint32_t returned = 0;
    DriveHandle h = OpenDrive(drive);
    const uint32_t error = sim_.Control(h, ata::kDfpSendDriveCommand, &in, 32, out, 16, &returned);
    sim_.Close(h);
    return error;
  }
};

TEST_F(SimulatorTest, EveryVendorAnswerKeepsTheFormat) {
  // One revision from each side of the length rule: the first gives a 128-byte array answer, the
  // second 129.
  for (const char* revision : {"1.20", "2.20"}) {
    Load(std::string("drive 1 enclosure\nrevision \"") + revision + "\"\n");
    const struct {
      uint8_t code;
      uint8_t length;
    } reads[] = {
        {0xE1, 8}, {0xE2, 164}, {0xE3, 164}, {0xE4, 28}, {0xE5, static_cast<uint8_t>(revision[0] == '2' ? 129 : 128)}};
    for (const auto& r : reads) {
      SCOPED_TRACE(std::to_string(r.code) + " " + revision);
      ata::SENDCMDOUTPARAMS out;
      uint32_t returned = 0;
      ASSERT_EQ(Read(1, r.code, &out, &returned), 0u);
      EXPECT_EQ(returned, 528u);
      EXPECT_EQ(out.bBuffer[0], r.code);
      EXPECT_EQ(out.bBuffer[1], r.length);
      EXPECT_EQ(out.bBuffer[r.length - 2], 0x55);
      EXPECT_EQ(out.bBuffer[r.length - 1], 0xAA);
      // The answers are shorter than the sector, so index r.length is the first byte after the
      // footer.
      EXPECT_EQ(out.bBuffer[r.length], 0) << "nothing after the footer";
      EXPECT_EQ(out.DriverStatus.bDriverError, 0);
    }
  }
}

TEST_F(SimulatorTest, AnswerDataLayout) {
  Load(
      "drive 1 enclosure\nstatus rebuilding\nraid RAID1\nprogress 128\n"
      "hdd 1 connected main model \"ST3500630AS\" revision \"3.AAE\" sectors 976773120\n"
      "hdd 2 connected mirror rebuilding\n"
      "bay 2 temp-error fan 100 fan2 255 temp 70 v12 200 v5 190\n"
      "capacity 976773120\nalarm off\nactive-repair running\n");
  ata::SENDCMDOUTPARAMS out;
  uint32_t returned = 0;
  ASSERT_EQ(Read(1, 0xE1, &out, &returned), 0u);
  // Byte 2 holds RAID level 1 in the high half and status 2 in the low half. Byte 3 is 0x53: disk
  // 1 is connected and main (1 + 4), disk 2 connected and rebuilding (1 + 2). Byte 5 is the
  // progress.
  const uint8_t e1[8] = {0xE1, 8, 0x12, 0x53, 0x00, 128, 0x55, 0xAA};
  EXPECT_EQ(std::memcmp(out.bBuffer, e1, 8), 0);

  ASSERT_EQ(Read(1, 0xE2, &out, &returned), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.bBuffer + 2), 40), "ST3500630AS                             ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.bBuffer + 42), 8), "3.AAE   ");
  // 976773120 is 0x3A386000, sent with the highest byte first.
  const uint8_t capacity[8] = {0x00, 0x00, 0x00, 0x00, 0x3A, 0x38, 0x60, 0x00};
  // The disk's data begins after the code and length bytes, and the capacity lies 72 bytes into
  // it.
  EXPECT_EQ(std::memcmp(out.bBuffer + 2 + 72, capacity, 8), 0);

  ASSERT_EQ(Read(1, 0xE4, &out, &returned), 0u);
  EXPECT_EQ(out.bBuffer[2 + 1], 0xA4);
  const uint8_t sensor[5] = {100, 255, 70, 200, 190};
  // Sensor data starts at byte 6 with five bytes for each bay, so bay 2 begins at byte 11.
  EXPECT_EQ(std::memcmp(out.bBuffer + 6 + 5, sensor, 5), 0);

  ASSERT_EQ(Read(1, 0xE5, &out, &returned), 0u);
  EXPECT_EQ(std::memcmp(out.bBuffer + 74, capacity, 8), 0);
  EXPECT_EQ(out.bBuffer[85], 0x10);
  // The repair state sits in the top two bits: running is 1, and 1 shifted left by 6 is 0x40.
  EXPECT_EQ(out.bBuffer[87], 0x40);
}

TEST_F(SimulatorTest, IdentifyBlock) {
  Load("drive 0 disk\nmodel \"SYSTEM DISK\"\nrevision \"AB12\"\n");
  ata::SENDCMDINPARAMS in = {};
  in.cBufferSize = 512;
  // Feature 0 and sector count 1 are required for an identify; the sector number is not checked.
  in.irDriveRegs = {0x00, 1, 1, 0x00, 0x00, 0xA0, 0xEC, 0};
  ata::SENDCMDOUTPARAMS out = {};
  uint32_t returned = 0;
  DriveHandle h = OpenDrive(0);
  ASSERT_EQ(sim_.Control(h, ata::kSmartRcvDriveData, &in, 32, &out, 528, &returned), 0u);
  sim_.Close(h);
  // Words 27-46, two characters per word, the first in the high byte.
  EXPECT_EQ(out.bBuffer[54], 'Y');
  // "SY" is the first pair of the model and arrives as 'Y', 'S' at bytes 54 and 55. The revision's
  // "AB" is swapped the same way from byte 46, which is word 23.
  EXPECT_EQ(out.bBuffer[55], 'S');
  EXPECT_EQ(out.bBuffer[46], 'B');
  EXPECT_EQ(out.bBuffer[47], 'A');
  uint8_t sum = 0;
  for (int i = 0; i < 512; ++i) sum = static_cast<uint8_t>(sum + out.bBuffer[i]);
  EXPECT_EQ(sum, 0) << "integrity word";
}

TEST_F(SimulatorTest, ControlsActOnTheState) {
  Load("drive 1 enclosure\nbuzzer on\nactive-repair-reads 2\n");
  ata::SENDCMDOUTPARAMS out;
  // Each count is the complement of its sub-command: 0xEF for 0x10, 0xD6 for 0x29, 0xD7 for 0x28
  // and 0xDF for 0x20.
  EXPECT_EQ(Control(1, 0x10, 0xEF, &out), 0u);
  EXPECT_FALSE(sim_.Scenario().drives[1].enclosure.buzzer);
  EXPECT_EQ(Control(1, 0x29, 0xD6, &out), 0u);
  EXPECT_EQ(sim_.Scenario().drives[1].enclosure.activeRepair, 1);
  EXPECT_EQ(Control(1, 0x28, 0xD7, &out), 0u);
  EXPECT_EQ(sim_.Scenario().drives[1].enclosure.activeRepair, 0);
  EXPECT_EQ(Control(1, 0x20, 0xDF, &out), 0u);
  // Started again, it finishes after two status reads.
  EXPECT_EQ(Control(1, 0x29, 0xD6, &out), 0u);
  uint32_t returned = 0;
  Read(1, 0xE1, &out, &returned);
  // One of the two configured status reads has been seen, so the check still runs.
  EXPECT_EQ(sim_.Scenario().drives[1].enclosure.activeRepair, 1);
  Read(1, 0xE1, &out, &returned);
  EXPECT_EQ(sim_.Scenario().drives[1].enclosure.activeRepair, 3);
  // The status answer does not carry the repair state; it is the array answer that shows it as
  // finished.
  Read(1, 0xE5, &out, &returned);
  EXPECT_EQ(out.bBuffer[87] >> 6, 3);
  EXPECT_EQ(sim_.CommandLog(),
            "1:control 10 1:control 29 1:control 28 1:control 20 1:control 29 1:read e1 1:read e1 1:read e5");
}

TEST_F(SimulatorTest, CommandHistoryKeepsTheLatest) {
  // A service may run on the simulator for weeks: the history must not grow.
  Load("drive 1 enclosure\n");
  ata::SENDCMDOUTPARAMS out;
  // Every pass records an open and a control, so the loop alone produces twice as many entries as
  // the history holds.
  for (size_t i = 0; i < CEnclosureSimulator::kCommandHistory; ++i) Control(1, 0x10, 0xEF, &out);
  Control(1, 0x29, 0xD6, &out);
  const std::vector<SimCommand> commands = sim_.Commands();
  ASSERT_EQ(commands.size(), CEnclosureSimulator::kCommandHistory);
  EXPECT_EQ(commands.back().Describe(), "1:control 29");
  // The last three entries must be the old control, the open and the new control, which shows that
  // entries are dropped from the front.
  EXPECT_EQ(commands[commands.size() - 2].kind, SimCommand::kOpen);
  EXPECT_EQ(commands[commands.size() - 3].Describe(), "1:control 10");
}

TEST_F(SimulatorTest, RefusalsComeAsDriverErrors) {
  Load("drive 0 disk\ndrive 1 enclosure\n");
  ata::SENDCMDOUTPARAMS out;
  uint32_t returned = 0;
  // 1117 is the Win32 I/O device error. The reason for the refusal is in the driver status bytes,
  // which are filled although the call fails.
  EXPECT_EQ(Read(0, 0xE1, &out, &returned), 1117u) << "vendor read to a disk";
  EXPECT_EQ(out.DriverStatus.bDriverError, 1);
  EXPECT_EQ(out.DriverStatus.bIDEError, 0x04) << "aborted";
  EXPECT_EQ(Read(1, 0xE6, &out, &returned), 1117u) << "unknown read code";
  EXPECT_EQ(out.DriverStatus.bDriverError, 1);
  EXPECT_EQ(Control(1, 0x11, 0xEE, &out), 1117u) << "unknown sub-command";
  EXPECT_EQ(out.DriverStatus.bDriverError, 1);
  // A valid sub-command, but its count should be 0xEF; the mismatch alone gets it refused.
  EXPECT_EQ(Control(1, 0x10, 0x10, &out), 1117u) << "sector count not the complement";
  EXPECT_EQ(Control(0, 0x10, 0xEF, &out), 1117u) << "control to a disk";
}

TEST_F(SimulatorTest, OpenAndHandleRules) {
  Load("drive 1 enclosure\ndrive 2 disk\n");
  DriveHandle h = nullptr;
  EXPECT_EQ(sim_.Open("\\\\.\\PhysicalDrive0", 0xC0000000u, 3, 3, 0, &h), 2u) << "missing";
  // Only one digit is accepted after the prefix, so this path fails while it is parsed.
  EXPECT_EQ(sim_.Open("\\\\.\\PhysicalDrive10", 0xC0000000u, 3, 3, 0, &h), 2u);
  EXPECT_EQ(sim_.Open("\\\\.\\PhysicalDrive1", 0xC0000000u, 0, 3, 0, &h), 32u) << "in use by the file system";
  EXPECT_EQ(sim_.Open("\\\\.\\PhysicalDrive1", 0x80000000u, 3, 3, 0, &h), 5u) << "read access only";
  // None of the refused opens may write to the handle or count as open.
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(sim_.OpenHandles(), 0);
  ata::GETVERSIONINPARAMS v = {};
  uint32_t returned = 0;
  // No open has succeeded yet, so there are no slots and any handle value is invalid.
  EXPECT_EQ(
      sim_.Control(reinterpret_cast<DriveHandle>(uintptr_t{7}), ata::kDfpGetVersion, nullptr, 0, &v, 24, &returned),
      6u);
  DriveHandle a = OpenDrive(1);
  DriveHandle b = OpenDrive(2);
  EXPECT_NE(a, b);
  EXPECT_EQ(sim_.OpenHandles(), 2);
  EXPECT_EQ(sim_.Control(b, ata::kDfpGetVersion, nullptr, 0, &v, 24, &returned), 0u);
  EXPECT_EQ(returned, 24u);
  EXPECT_EQ(v.bIDEDeviceMap, 1);
  EXPECT_EQ(v.fCapabilities & ata::kCapSmartCmd, ata::kCapSmartCmd);
  sim_.Close(a);
  sim_.Close(b);
  EXPECT_EQ(sim_.OpenHandles(), 0);
  // The slot was freed and no later open has taken it over, so the old value is rejected.
  EXPECT_EQ(sim_.Control(a, ata::kDfpGetVersion, nullptr, 0, &v, 24, &returned), 6u) << "closed handle";
}

TEST_F(SimulatorTest, FaultsCountDownAndDelaysUseTheSleeper) {
  // The footer fault has two uses, while the delay has no limit and matches every read code. Both
  // apply to the same reads.
  Load("drive 1 enclosure\nfault e1 footer 1234 times 2\nfault read delay 30\n");
  ata::SENDCMDOUTPARAMS out;
  uint32_t returned = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Read(1, 0xE1, &out, &returned), 0u);
    // The value 0x1234 is stored low byte first. On the third read the fault is used up and the
    // normal footer returns.
    EXPECT_EQ(out.bBuffer[6], i < 2 ? 0x34 : 0x55) << i;
    EXPECT_EQ(out.bBuffer[7], i < 2 ? 0x12 : 0xAA) << i;
  }
  // Three reads give three waits of 30 ms. The opens add none, because the delay is set for reads
  // only.
  EXPECT_EQ(sleeps_, std::vector<uint32_t>(3, 30));
}

TEST_F(SimulatorTest, LengthFaultMovesTheFooter) {
  // The answer normally has 28 bytes; at 30 the footer moves to the last two, 28 and 29.
  Load("drive 1 enclosure\nfault e4 length 30\n");
  ata::SENDCMDOUTPARAMS out;
  uint32_t returned = 0;
  ASSERT_EQ(Read(1, 0xE4, &out, &returned), 0u);
  EXPECT_EQ(out.bBuffer[1], 30);
  EXPECT_EQ(out.bBuffer[28], 0x55);
  EXPECT_EQ(out.bBuffer[29], 0xAA);
}

// A length of 2 or 3 puts the footer over the length byte itself; a footer
// fault on the same read then ends the answer that exists.
TEST_F(SimulatorTest, FooterFaultAfterALengthOverTheLengthByte) {
  struct Case {
    uint8_t length;
    std::vector<uint8_t> start;  // the answer's first bytes
  };
  // For length 2 the length fault leaves 55 AA, which the footer fault turns into 34 12; the third
  // byte is the cleared buffer. For length 3 it leaves E1 55 AA, where 0x55 is read as a length of
  // 85 and capped at 3, so bytes 1 and 2 change.
  for (const Case& c : {Case{2, {0x34, 0x12, 0x00}}, Case{3, {0xE1, 0x34, 0x12, 0x00}}}) {
    Load("drive 1 enclosure\nfault e1 length " + std::to_string(c.length) + "\nfault e1 footer 1234\n");
    ata::SENDCMDOUTPARAMS out;
    uint32_t returned = 0;
    ASSERT_EQ(Read(1, 0xE1, &out, &returned), 0u) << int(c.length);
    EXPECT_EQ(std::vector<uint8_t>(out.bBuffer, out.bBuffer + c.start.size()), c.start) << int(c.length);
  }
}

}  // namespace
}  // namespace kovan
