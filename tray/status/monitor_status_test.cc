// The monitor edition's status window under its own message table: the
// PELKARn items, the case fault of any sensor, the Status rows and the
// case pane with both fans.
#include <gtest/gtest.h>

#include "tray/status/item_key.h"
#include "tray/status/memory_status_link.h"
#include "tray/status/memory_tree.h"
#include "tray/status/status_fake.h"
#include "tray/status/status_texts.h"
#include "tray/status/status_tree.h"

namespace kovan::status {
namespace {

using testing::MakeRecord;
using testing::SetByte;

// Runs the real tree and pane logic over in-memory controls, with two enclosures at indexes 0 and
// 1 whose byDrive values are 1 and 3.
class MonitorStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { link_.SetRecords({MakeRecord(1), MakeRecord(3)}); }
  // Refers to the link's own record, so a change made through it is what the next update or Show
  // call reads.
  KOVANINFO& Rec(size_t i) { return link_.records[i]; }
  std::string Value(int row) const { return controls_.Shown(ValueStatic(row)); }
  std::string Label(int row) const { return controls_.Shown(LabelStatic(row)); }

  // Members are constructed in this order: the pane is given controls_ and link_, and status_ is
  // given the pane, so each has to be declared before its user.
  CMemoryTree tree_;
  CMemoryStatusLink link_;
  testing::CFakePane controls_;
  testing::CFakeHost host_;
  CDetailPane pane_{controls_, testing::EnglishTexts(), link_};
  CStatusTree status_{tree_, pane_, testing::EnglishTexts(), link_, host_};
};

TEST_F(MonitorStatusTest, EnclosuresAreNumberedAndAFanFaultIsACaseFault) {
  SetByte(Rec(1), rec::kBayStatus + 0, 0x81);  // case bay of disk 1: present, fan 1 error
  ASSERT_TRUE(status_.UpdateStatus());
  // The names and keys follow the record index, not byDrive: the enclosure with byDrive 3 is
  // PELKAR1. Key 00000102 reads as kind 2 (case), enclosure 1, bay 0, status byte 0.
  EXPECT_EQ(tree_.Dump(),
            "PELKAR0 [0] 00000000 +\n"
            "  HDD1 [8] 00000001\n"
            "  HDD2 [7] 00010001\n"
            "PELKAR1 [0] 00000100 +\n"
            "  HDD1 [8] 00000101 +\n"
            "    CASE [13] 00000102\n"
            "  HDD2 [7] 00010101\n");
  EXPECT_EQ(status_.Tip(), "PELKAR MONITOR\n -PELKAR0 Normal\n -PELKAR1 Normal\n    HDD1 CASE Error");
  EXPECT_TRUE(host_.reports.empty());
  // Each of the low five bits is a fault by itself, but only together with the present bit 0x80.
  for (uint8_t faults : {0x01, 0x02, 0x04, 0x08, 0x10}) {
    EXPECT_TRUE(IsCaseFault(static_cast<uint8_t>(0x80 | faults))) << int(faults);
    EXPECT_FALSE(IsCaseFault(faults)) << int(faults);  // not present
  }
  // 0xE0 is present with bay number 3 in bits 5 and 6, so the bay number must not be taken for a
  // fault.
  EXPECT_FALSE(IsCaseFault(0xE0));
}

TEST_F(MonitorStatusTest, CasePaneShowsBothFansAndNoStatusRow) {
  SetByte(Rec(0), rec::kBayStatus + 0, 0x81);
  // The fan divisor is twice the sensor byte: 100 gives 1350000 / 200 = 6750 RPM, marked as an
  // error by bit 0 of the 0x81 above. The temperature byte is in Celsius: 40 * 9 / 5 + 32 = 104 F.
  uint8_t* sensor = RecordBytes(Rec(0)) + rec::kSensor;
  sensor[0] = 100;  // FAN1: 1350000 / 200
  sensor[1] = 255;  // FAN2: no sensor
  sensor[2] = 40;
  sensor[3] = 200;
  sensor[4] = 186;
  pane_.ShowCaseInfo(0, 0, 0);
  EXPECT_EQ(controls_.Shown(kStaticTitle), "CASE information");
  const char* labels[] = {"Drive:", "FAN1:", "FAN2:", "Temperature:", "5V Line:", "12V Line:"};
  for (int row = 0; row < 6; ++row) EXPECT_EQ(Label(row), labels[row]) << row;
  EXPECT_EQ(Value(0), "HDD1");
  EXPECT_EQ(Value(1), "6750 RPM (Error)");
  EXPECT_EQ(Value(2), "N/A");
  EXPECT_EQ(Value(3), "40 C / 104.00 F");
  EXPECT_EQ(Value(4), "4.999680 V");
  EXPECT_EQ(Value(5), "12.160000 V");
}

TEST_F(MonitorStatusTest, StatusRowsOfEnclosureAndDisk) {
  struct Case {
    uint8_t code;
    const char* status;
    bool bar;
  };
  const Case cases[] = {
      {0, "Normal", false},
      {1, "Degrading", false},
      {14, "Degrading", false},
      {2, "Rebuilding(25.00 %)", true},
      {3, "Rebuild Pause(25.00 %)", false},
      {4, "System Pause", false},
      {5, "System Stop", false},
      {9, "Unknown", false},
  };
  // The summary's disk bits are not read: the row shows the array status.
  link_.summary.Entry[0].byHddCase = 0x01;
  for (const Case& c : cases) {
    // Only the low four bits vary, while 0x10 keeps the array type. Progress 64 of 256 is 25.00 %;
    // it is set for every code, so a row without a percentage shows that the code decides.
    SetByte(Rec(0), rec::kStatus, static_cast<uint8_t>(0x10 | c.code));
    SetByte(Rec(0), rec::kProgress, 64);
    pane_.ShowDriveInfo(0);
    EXPECT_EQ(Value(5), c.status) << int(c.code);
    EXPECT_EQ(controls_.progressVisible, c.bar) << int(c.code);
  }
  // A disk: rebuilding before error before normal.
  const std::pair<uint8_t, const char*> disks[] = {{0x51, "Normal"}, {0xD1, "Error"}, {0x73, "Rebuilding"}};
  // Against the normal 0x51, 0xD1 adds only bit 7 and reads as an error; 0x73 adds bits 1 and 5
  // and reads as rebuilding.
  for (const auto& [flags, text] : disks) {
    SetByte(Rec(0), rec::kHddFlags12, flags);
    pane_.ShowHddInfo(0, 0);
    EXPECT_EQ(Value(5), text) << int(flags);
  }
}

}  // namespace
}  // namespace kovan::status
