/*
 * Checks what the detail pane shows for each kind of tree item, using a fake pane, an in-memory
 * link and the English texts. A test patches bytes of a record or of the summary, calls a Show
 * method and reads back text and visibility through Shown. The expected rows are those of the
 * manager edition. Active Repair and Normal read the same in the English table, so the tests that
 * must tell them apart use another text source.
 */
#include "tray/status/detail_pane.h"

#include <gtest/gtest.h>

#include "tray/status/item_key.h"
#include "tray/status/status_fake.h"
#include "tray/status/status_texts.h"

namespace kovan::status {
namespace {

using testing::CFakePane;
using testing::MakeRecord;
using testing::SetByte;

// The fake's answer for a static that is not visible, which keeps hidden apart from an empty text.
constexpr const char* kHidden = "<hidden>";

class DetailPaneTest : public ::testing::Test {
 protected:
  // Index 1 holds drive number 3, so a mix-up of index and drive number would show in row 0.
  void SetUp() override { link_.SetRecords({MakeRecord(1), MakeRecord(3)}); }
  std::string Value(int row) const { return pane_.Shown(ValueStatic(row)); }
  std::string Label(int row) const { return pane_.Shown(LabelStatic(row)); }
  KOVANINFO& Rec(size_t i) { return link_.records[i]; }

  CMemoryStatusLink link_;
  CFakePane controls_;
  // Keeps references to controls_ and link_, so it is declared after both of them.
  CDetailPane detail_{controls_, testing::EnglishTexts(), link_};
  const CFakePane& pane_ = controls_;
};

TEST_F(DetailPaneTest, DriveShowsIdentificationCapacityLevelAndStatus) {
  detail_.ShowDriveInfo(1);
  EXPECT_EQ(pane_.Shown(kStaticTitle), "RAID information");
  const char* labels[] = {"Drive:", "Model:", "Revision:", "Capacity:", "RAID Level:", "Status:"};
  const char* values[] = {// the blank pad of fixed-width texts is not shown
                          "PhysicalDrive3", "TORVENIX NAVLIX RAID", "1.20", "465 GBytes", "RAID1", "Normal"};
  for (int row = 0; row < 6; ++row) {
    EXPECT_EQ(Label(row), labels[row]);
    EXPECT_EQ(Value(row), values[row]);
  }
  EXPECT_EQ(pane_.Shown(kStaticError), kHidden);
  EXPECT_FALSE(pane_.progressVisible);
  // A depth of 0 means the lock was given back, and the count above 0 that it was taken at all.
  EXPECT_EQ(link_.depth, 0);
  EXPECT_GT(link_.locks, 0);
}

TEST_F(DetailPaneTest, DriveRaidLevels) {
  // The level sits above the four status bits: 0x10 is level 1, RAID1, and 0x30 is level 3, which
  // has no name.
  const std::pair<uint8_t, const char*> levels[] = {
      {0x00, "RAID0"}, {0x10, "RAID1"}, {0x20, "RAID0+1"}, {0x30, "Unknown"}, {0x70, "Unknown"}};
  for (const auto& [byte, text] : levels) {
    SetByte(Rec(0), rec::kStatus, byte);
    detail_.ShowDriveInfo(0);
    EXPECT_EQ(Value(4), text) << int(byte);
  }
}

// One row: the record and summary bytes to set, then the Status text and whether the bar must be
// visible.
struct StatusCase {
  uint8_t code;
  uint8_t progress;
  uint8_t activeRepair;
  uint8_t byHddCase;
  uint8_t byAlarm;
  const char* text;
  bool progressShown;
};

TEST_F(DetailPaneTest, DriveStatusRowPrecedence) {
  const StatusCase cases[] = {
      {0, 0, 0x00, 0, 0, "Normal", false},
      {0, 0, 0x40, 0, 0, "Normal", false},  // MSG_STATE_ACTIVE_REPAIR: Active Repair running
      {1, 0, 0, 0, 0, "Degrading", false},
      {14, 0, 0, 0, 0, "Degrading", false},
      {2, 128, 0, 0, 0, "Rebuilding(50.00 %)", true},
      {2, 255, 0, 0, 0, "Rebuilding(99.61 %)", true},
      {2, 0, 0, 0, 0, "Rebuilding(0.00 %)", true},
      {3, 64, 0, 0, 0, "Rebuild Pause(25.00 %)", false},
      {4, 0, 0, 0, 0, "System Pause", false},
      {5, 0, 0, 0, 0, "System Stop", false},
      {6, 0, 0, 0, 0, "Unknown", false},
      {15, 0, 0, 0, 0, "Unknown", false},
      // Summary errors come first, temperature before power before disks.
      // The bar still follows the rebuild under a summary error.
      {2, 128, 0, 0x01, 0, "HDD Erroe", true},
      {2, 128, 0, 0x02, 0, "HDD Erroe", true},
      {3, 128, 0, 0x02, 0, "HDD Erroe", false},
      {2, 128, 0, 0x04, 0, "Rebuilding(50.00 %)", true},  // disk 3 is not looked at
      {0, 0, 0, 0x03, 0x02, "Tempareture Error", false},
      {0, 0, 0, 0x03, 0x04, "Voltage Error", false},
      {0, 0, 0, 0x00, 0x06, "Tempareture Error", false},
      {4, 0, 0, 0, 0x04, "Voltage Error", false},
      {0, 0, 0, 0, 0x01, "Normal", false},  // Active Repair error bit is not a status
  };
  for (const StatusCase& c : cases) {
    // Preset to the opposite of the expected state, so both a missing show and a missing hide
    // fail.
    controls_.progressVisible = !c.progressShown;  // left from an earlier display
    // 0x10 keeps the level at RAID1 whatever the code, which row 4 is checked for below.
    SetByte(Rec(1), rec::kStatus, static_cast<uint8_t>(0x10 | c.code));
    SetByte(Rec(1), rec::kProgress, c.progress);
    SetByte(Rec(1), rec::kActiveRepair, c.activeRepair);
    link_.summary.Entry[1].byHddCase = c.byHddCase;
    link_.summary.Entry[1].byAlarm = c.byAlarm;
    detail_.ShowDriveInfo(1);
    EXPECT_EQ(Value(5), c.text) << int(c.code) << "/" << int(c.byHddCase) << "/" << int(c.byAlarm);
    EXPECT_EQ(pane_.progressVisible, c.progressShown) << c.text;
    // The position is only set for a running rebuild; otherwise it still holds an earlier row's
    // value.
    if (c.progressShown) {
      EXPECT_EQ(pane_.progress, c.progress);
    }
    // System pause and stop still show capacity and level.
    EXPECT_EQ(Value(3), "465 GBytes");
    EXPECT_EQ(Value(4), "RAID1");
  }
}

TEST_F(DetailPaneTest, RebuildPauseHidesABarLeftFromARebuild) {
  // The low four bits are the array status: 2 is a running rebuild and 3, set below, is a paused
  // one.
  SetByte(Rec(0), rec::kStatus, 0x12);
  SetByte(Rec(0), rec::kProgress, 200);
  detail_.ShowDriveInfo(0);
  EXPECT_TRUE(pane_.progressVisible);
  SetByte(Rec(0), rec::kStatus, 0x13);
  detail_.ShowDriveInfo(0);
  EXPECT_FALSE(pane_.progressVisible);
}

TEST_F(DetailPaneTest, DriveAccessErrorShowsTheErrorAreaOverRowsThreeToFive) {
  Rec(0).dwError = 23;
  detail_.ShowDriveInfo(0);
  EXPECT_EQ(Value(0), "PhysicalDrive1");
  EXPECT_EQ(Value(2), "1.20");
  EXPECT_EQ(pane_.Shown(kStaticError), "Error(23): Data error (cyclic redundancy check).\r\n");
  for (int row = 3; row < 6; ++row) {
    EXPECT_EQ(Label(row), kHidden);
    EXPECT_EQ(Value(row), kHidden);
  }
  EXPECT_FALSE(pane_.progressVisible);
  // Back to a healthy enclosure: the error area goes, the rows come back.
  detail_.ShowDriveInfo(1);
  EXPECT_EQ(pane_.Shown(kStaticError), kHidden);
  EXPECT_EQ(Label(3), "Capacity:");
  EXPECT_EQ(Value(5), "Normal");
}

TEST_F(DetailPaneTest, DriveNotSupported) {
  Rec(0).bSupported = 0;
  detail_.ShowDriveInfo(0);
  EXPECT_EQ(Label(3), kHidden);
  EXPECT_EQ(Value(3), "Non support");
  EXPECT_EQ(Value(4), kHidden);
  EXPECT_EQ(Label(5), kHidden);
  EXPECT_EQ(pane_.Shown(kStaticError), kHidden);
}

TEST_F(DetailPaneTest, NoRecordsShowsUnknownInRowZero) {
  // The variants are a link without records, one whose records are not counted, and an index past
  // the end of a filled one.
  for (int variant = 0; variant < 3; ++variant) {
    CMemoryStatusLink empty;
    if (variant == 1) empty.records = {MakeRecord()};  // stale records with count 0
    // A new pane starts with an empty cache, so it sets its texts even though the shared controls
    // still show those of the last round.
    CDetailPane detail(controls_, testing::EnglishTexts(), empty);
    if (variant == 2) {
      detail_.ShowDriveInfo(5);  // index beyond the records
    } else {
      detail.ShowDriveInfo(0);
    }
    EXPECT_EQ(Value(0), "Unknown") << variant;
    for (int row = 1; row < 6; ++row) EXPECT_EQ(Value(row), kHidden);
    EXPECT_EQ(Label(1), kHidden);
  }
  CMemoryStatusLink empty;
  CDetailPane detail(controls_, testing::EnglishTexts(), empty);
  detail.ShowHddInfo(0, 0);
  // The title is expected without a record too, because the labels are put up before the record is
  // looked up.
  EXPECT_EQ(pane_.Shown(kStaticTitle), "HDD information");
  EXPECT_EQ(Value(0), "Unknown");
  EXPECT_EQ(Value(1), kHidden);
  detail.ShowCaseInfo(0, 0, 0);
  EXPECT_EQ(pane_.Shown(kStaticTitle), "CASE information");
  EXPECT_EQ(Value(0), "Unknown");
  EXPECT_EQ(Value(2), kHidden);
}

TEST_F(DetailPaneTest, HddConnected) {
  detail_.ShowHddInfo(0, 0);
  const char* labels[] = {"Drive:", "Model:", "Revision:", "Capacity:", "Information:", "Status:"};
  const char* values[] = {"HDD1", "HDS722525VLAT80", "V36OA6MA", "232 GBytes", "Main drive", "Normal"};
  for (int row = 0; row < 6; ++row) {
    EXPECT_EQ(Label(row), labels[row]);
    EXPECT_EQ(Value(row), values[row]);
  }
  detail_.ShowHddInfo(0, 1);
  EXPECT_EQ(Value(0), "HDD2");
  EXPECT_EQ(Value(4), "Mirror drive");
}

TEST_F(DetailPaneTest, HddModelStopsAtAZeroByte) {
  uint8_t* block = RecordBytes(Rec(0)) + rec::kHddInfo[0];
  // A zero at offset 5 leaves five characters of the model; offset 43 is the fourth byte of the
  // revision and leaves three.
  block[5] = 0;
  block[43] = 0;
  detail_.ShowHddInfo(0, 0);
  EXPECT_EQ(Value(1), "HDS72");
  EXPECT_EQ(Value(2), "V36");
}

TEST_F(DetailPaneTest, HddUnconnected) {
  detail_.ShowHddInfo(0, 2);
  EXPECT_EQ(Value(0), "HDD3");
  EXPECT_EQ(Label(1), kHidden);
  EXPECT_EQ(Value(1), "Unconnected");
  for (int row = 2; row < 6; ++row) EXPECT_EQ(Value(row), kHidden);
  detail_.ShowHddInfo(0, 4);
  EXPECT_EQ(Value(0), "Unknown");
}

// bay counts from 0. flags12 carries the flags of disks 1 and 2, flags34 those of disks 3 and 4.
struct HddStatusCase {
  unsigned bay;
  uint8_t flags12;
  uint8_t flags34;
  uint8_t byHddCase;
  uint8_t activeRepair;
  const char* text;
};

TEST_F(DetailPaneTest, HddStatusRowPrecedence) {
  // Each flags byte holds two disks, the first in the high four bits. Starting from 0x51, the
  // value 0x71 sets disk 1 rebuilding and 0x53 disk 2; 0xD1 gives disk 1 an error and 0x59 gives
  // disk 2 one.
  const HddStatusCase cases[] = {
      {0, 0x51, 0, 0, 0, "Normal"},       {0, 0xD1, 0, 0, 0, "Error"},
      {0, 0x71, 0, 0, 0, "Rebuilding"},   {0, 0xF1, 0, 0, 0, "Rebuilding"},     // rebuild before disk error
      {0, 0x71, 0, 0x01, 0, "HDD Erroe"},                                       // summary disk error before rebuild
      {1, 0x53, 0, 0x02, 0, "HDD Erroe"}, {1, 0x53, 0, 0x01, 0, "Rebuilding"},  // disk 1's summary bit is not disk 2's
      {2, 0x51, 0x90, 0x04, 0, "Error"},                                        // disks 3 and 4 have no summary rule
      {1, 0x59, 0, 0, 0, "Error"},        {0, 0x51, 0, 0, 0x40, "Normal"},      // MSG_STATE_ACTIVE_REPAIR
      {0, 0x53, 0, 0, 0x40, "Normal"},                                          // disk 2 rebuilding: MSG_STATE_NORMAL
      {3, 0x51, 0x01, 0, 0x40, "Normal"},
  };
  for (const HddStatusCase& c : cases) {
    SetByte(Rec(0), rec::kHddFlags12, c.flags12);
    SetByte(Rec(0), rec::kHddFlags34, c.flags34);
    SetByte(Rec(0), rec::kActiveRepair, c.activeRepair);
    link_.summary.Entry[0].byHddCase = c.byHddCase;
    detail_.ShowHddInfo(0, c.bay);
    EXPECT_EQ(Value(5), c.text) << c.bay << " " << int(c.flags12) << " " << int(c.byHddCase);
    // The bar belongs to the enclosure item, so it stays hidden even for a disk that is
    // rebuilding.
    EXPECT_FALSE(pane_.progressVisible);
  }
}

// The Japanese table tells MSG_STATE_ACTIVE_REPAIR and MSG_STATE_NORMAL apart; these tests do with
// a source whose 126 differs.
class MarkedTexts : public IMessageSource {
 public:
  uint32_t Format(uint32_t id, std::span<const MsgArg> args, std::string* out) override {
    // Only this id is replaced; the rest comes from the English table, so the other expected texts
    // stay valid.
    if (id == MSG_STATE_ACTIVE_REPAIR) {
      *out = "AR";
      return 0;
    }
    return testing::EnglishTexts().Format(id, args, out);
  }
  uint32_t SystemText(uint32_t error, std::string* out) override {
    return testing::EnglishTexts().SystemText(error, out);
  }
};

TEST_F(DetailPaneTest, ActiveRepairRunningUsesItsOwnMessage) {
  MarkedTexts texts;
  CDetailPane detail(controls_, texts, link_);
  SetByte(Rec(0), rec::kActiveRepair, 0x40);
  detail.ShowDriveInfo(0);
  EXPECT_EQ(Value(5), "AR");
  // In the third and fourth rows the partner in the pair is rebuilding, so the disk itself reads
  // Normal. Disks 3 and 4 have no such partner and show Active Repair.
  const std::tuple<unsigned, uint8_t, uint8_t, const char*> cases[] = {
      {0, 0x51, 0x00, "AR"},     {1, 0x51, 0x00, "AR"}, {0, 0x53, 0x00, "Normal"},
      {1, 0x71, 0x00, "Normal"}, {2, 0x51, 0x10, "AR"}, {3, 0x51, 0x01, "AR"}};
  for (const auto& [bay, flags12, flags34, text] : cases) {
    SetByte(Rec(0), rec::kHddFlags12, flags12);
    SetByte(Rec(0), rec::kHddFlags34, flags34);
    detail.ShowHddInfo(0, bay);
    EXPECT_EQ(Value(5), text) << bay << " " << int(flags12);
  }
  // Bit 0x40 is still set here, so the state must be compared as a whole and not tested as a
  // single bit.
  SetByte(Rec(0), rec::kActiveRepair, 0xC0);  // finished
  detail.ShowDriveInfo(0);
  EXPECT_EQ(Value(5), "Normal");
}

TEST_F(DetailPaneTest, JapaneseActiveRepairTextDiffersFromNormal) {
  CDetailPane detail(controls_, testing::JapaneseTexts(), link_);
  detail.ShowDriveInfo(0);
  const std::string normal = Value(5);
  SetByte(Rec(0), rec::kActiveRepair, 0x40);
  detail.ShowDriveInfo(0);
  // Fails if the table gave both messages the same text, which would make the two checks below
  // prove nothing.
  EXPECT_NE(Value(5), normal);
  EXPECT_EQ(Value(5), Message(testing::JapaneseTexts(), MSG_STATE_ACTIVE_REPAIR));
  EXPECT_EQ(normal, Message(testing::JapaneseTexts(), MSG_STATE_NORMAL));
}

// The sensor values are listed in the order of the record, 12 V before 5 V, while the texts follow
// the rows, with 5 V first.
struct SensorCase {
  uint8_t status;
  uint8_t fan, fan2, temperature, v12, v5;
  const char* fanText;
  const char* temperatureText;
  const char* v5Text;
  const char* v12Text;
};

TEST_F(DetailPaneTest, CaseSensors) {
  // In the status byte 0x04 marks the temperature, 0x08 the 5 V line and 0x10 the 12 V line, so
  // 0x9C marks all three. 255 reads N/A for fan and temperature, but for a voltage it is an
  // ordinary value: 255 * 0.0608 = 15.504 V.
  const SensorCase cases[] = {
      {0x80, 100, 7, 40, 197, 186, "6750 RPM", "40 C / 104.00 F", "4.999680 V", "11.977600 V"},
      {0x80, 0, 0, 255, 0, 0, "0 RPM", "N/A", "0.000000 V", "0.000000 V"},
      {0x80, 255, 0, 0, 255, 255, "N/A", "0 C / 32.00 F", "6.854400 V", "15.504000 V"},
      {0x84, 1, 0, 255, 197, 186, "675000 RPM", "N/A (Error)", "4.999680 V", "11.977600 V"},
      {0x9C, 100, 0, 70, 150, 150, "6750 RPM", "70 C / 158.00 F (Error)", "4.032000 V (Error)", "9.120000 V (Error)"},
      // The error bits are shown whatever the present bit says.
      {0x08, 100, 0, 40, 197, 186, "6750 RPM", "40 C / 104.00 F", "4.999680 V (Error)", "11.977600 V"},
  };
  for (const SensorCase& c : cases) {
    SetByte(Rec(1), rec::kBayStatus + 2, c.status);
    const uint8_t sensor[5] = {c.fan, c.fan2, c.temperature, c.v12, c.v5};
    // Five bytes per block, so block 2 starts at offset 10; the bay number 3 only shows up as
    // HDD4.
    std::memcpy(RecordBytes(Rec(1)) + rec::kSensor + 10, sensor, 5);
    detail_.ShowCaseInfo(1, 3, 2);
    EXPECT_EQ(pane_.Shown(kStaticTitle), "CASE information");
    EXPECT_EQ(Value(0), "HDD4");
    EXPECT_EQ(Value(1), c.fanText);
    EXPECT_EQ(Value(2), c.temperatureText);
    EXPECT_EQ(Value(3), c.v5Text);
    EXPECT_EQ(Value(4), c.v12Text);
    // The summary alarm is still 0, so the Status row stays normal whatever the bay's error bits
    // are.
    EXPECT_EQ(Value(5), "Normal");
  }
  const char* labels[] = {"Drive:", "FAN1:", "Temperature:", "5V Line:", "12V Line:", "Status:"};
  for (int row = 0; row < 6; ++row) EXPECT_EQ(Label(row), labels[row]);
}

TEST_F(DetailPaneTest, CaseStatusFromTheSummaryAlarm) {
  const std::pair<uint8_t, const char*> cases[] = {
      {0x00, "Normal"}, {0x02, "Tempareture Error"}, {0x04, "Voltage Error"}, {0x06, "Tempareture Error"}};
  for (const auto& [alarm, text] : cases) {
    link_.summary.Entry[0].byAlarm = alarm;
    detail_.ShowCaseInfo(0, 0, 0);
    EXPECT_EQ(Value(5), text);
  }
  detail_.ShowCaseInfo(0, 0, 4);
  EXPECT_EQ(Value(0), "Unknown");
}

TEST_F(DetailPaneTest, UnknownKey) {
  controls_.progressVisible = true;
  detail_.ShowItem(261);
  EXPECT_EQ(pane_.Shown(kStaticTitle), "Unknown:00000105");
  for (int row = 0; row < 6; ++row) {
    EXPECT_EQ(Label(row), kHidden);
    EXPECT_EQ(Value(row), kHidden);
  }
  EXPECT_FALSE(pane_.progressVisible);
  // Taken to check that an unknown key is shown without locking the link.
  const int locks = link_.locks;
  detail_.ShowUnknownInfo(0xDEADBEEF);
  EXPECT_EQ(pane_.Shown(kStaticTitle), "Unknown:deadbeef");
  EXPECT_EQ(link_.locks, locks);
}

TEST_F(DetailPaneTest, ShowItemDispatchesByKind) {
  detail_.ShowItem(MakeKey(kItemDrive, 1));
  EXPECT_EQ(Value(0), "PhysicalDrive3");
  detail_.ShowItem(MakeKey(kItemHdd, 1, 1));
  EXPECT_EQ(Value(0), "HDD2");
  // Bay 2 with status index 1: the name must follow the bay, HDD3.
  detail_.ShowItem(MakeKey(kItemCase, 0, 2, 1));
  EXPECT_EQ(pane_.Shown(kStaticTitle), "CASE information");
  EXPECT_EQ(Value(0), "HDD3");
}

TEST_F(DetailPaneTest, UnchangedTextsAreNotSetAgain) {
  detail_.ShowDriveInfo(0);
  const int sets = controls_.sets;
  detail_.ShowDriveInfo(0);
  EXPECT_EQ(controls_.sets, sets);
  // A hidden static is set and shown again even with the same text.
  controls_.visible[ValueStatic(0)] = false;
  detail_.ShowDriveInfo(0);
  // Only the hidden static is set again; the other texts are unchanged and still visible.
  EXPECT_EQ(controls_.sets, sets + 1);
  EXPECT_EQ(Value(0), "PhysicalDrive1");
}

TEST_F(DetailPaneTest, ResetHidesThePaneAndPreparesTheBar) {
  detail_.ShowDriveInfo(0);
  controls_.progressVisible = true;
  detail_.Reset();
  EXPECT_EQ(pane_.Shown(kStaticTitle), kHidden);
  for (int row = 0; row < 6; ++row) EXPECT_EQ(Value(row), kHidden);
  EXPECT_EQ(pane_.range, std::make_pair(0, 255));
  EXPECT_EQ(pane_.progress, 0);
  EXPECT_FALSE(pane_.progressVisible);
}

}  // namespace
}  // namespace kovan::status
