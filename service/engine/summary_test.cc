/*
 * Builds status areas by hand, turns them into summary entries and compares the result with
 * expected fields or raw bytes. A case starts from an all-zero area and sets just the record bytes
 * it is about through chained setters, so a bit in the entry can be traced to its input. Entries
 * have seven bytes with the alarm byte and six without it, which is why expectations on whole
 * entries differ by edition.
 */
#include "service/engine/summary.h"

#include <gtest/gtest.h>

#include <vector>

namespace kovan {
namespace {

// Copies the entry as it lies in memory, so a changed field order or added padding fails the
// comparison too. dwError shows up as four bytes, lowest first.
std::vector<uint8_t> EntryBytes(const SUMMARYENTRY& e) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&e);
  return std::vector<uint8_t>(p, p + sizeof e);
}

struct Area {
  uint8_t bytes[kStatusAreaSize] = {};
  Area& Status(uint8_t s) {
    bytes[AreaPos(rec::kStatus)] = s;
    return *this;
  }
  // One byte carries two disks, disk 1 in the upper nibble and disk 2 in the lower. In a nibble 8
  // is the error and 1 is connected, so 0x90 is disk 1 connected and in error.
  Area& Hdd12(uint8_t f) {
    bytes[AreaPos(rec::kHddFlags12)] = f;
    return *this;
  }
  Area& Hdd34(uint8_t f) {
    bytes[AreaPos(rec::kHddFlags34)] = f;
    return *this;
  }
  // i is the position of the byte, not the bay it reports: bits 5 and 6 of b name the bay. 0xF0 at
  // position 0 names bay 3 and so yields case bit 0x80. i is not checked against kCaseBays.
  Area& Bay(int i, uint8_t b) {
    bytes[AreaPos(rec::kBayStatus) + i] = b;
    return *this;
  }
  Area& ActiveRepair(uint8_t a) {
    bytes[AreaPos(rec::kActiveRepair)] = a;
    return *this;
  }
};

// The bay bytes start two bytes into the case block (394 - 392), which CaseBlockTests relies on
// when it indexes a block directly.
TEST(Summary, AreaPositionsAreTheRecordPositions) {
  EXPECT_EQ(AreaPos(rec::kStatus), 58u - 56u);
  EXPECT_EQ(AreaPos(rec::kBayStatus), 394u - 56u);
  EXPECT_EQ(AreaPos(rec::kCaseBlock), 392u - 56u);
  EXPECT_EQ(AreaPos(rec::kActiveRepair), 507u - 56u);
}

// The state byte holds the status code in the upper nibble and the drive in the lower: code 0xF on
// drive 2 gives 0xF2.
TEST(Summary, KindsOfEntries) {
  EXPECT_EQ(EntryBytes(NotSupportedEntry(2)), EntryBytes(MonitoredEntry(Area().Status(0xF).bytes, 2)));
#if !KOVAN_MONITOR_EDITION
  EXPECT_EQ(EntryBytes(NotSupportedEntry(2)), (std::vector<uint8_t>{0xF2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(EntryBytes(GivenUpEntry(3, 23)), (std::vector<uint8_t>{0x03, 0, 0, 23, 0, 0, 0}));
  EXPECT_EQ(EntryBytes(MonitoredEntry(Area().bytes, 0)), (std::vector<uint8_t>(7, 0)));
  EXPECT_EQ(EntryBytes(MonitoredEntry(Area().bytes, 3)), (std::vector<uint8_t>{0x03, 0, 0, 0, 0, 0, 0}));
#else
  EXPECT_EQ(EntryBytes(NotSupportedEntry(2)), (std::vector<uint8_t>{0xF2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(EntryBytes(GivenUpEntry(3, 23)), (std::vector<uint8_t>{0x03, 0, 23, 0, 0, 0}));
  EXPECT_EQ(EntryBytes(MonitoredEntry(Area().bytes, 3)), (std::vector<uint8_t>{0x03, 0, 0, 0, 0, 0}));
#endif
}

TEST(Summary, MonitoredEntryBits) {
  struct Case {
    const char* what;
    Area area;
    unsigned drive;
    uint8_t state, hddCase;
#if !KOVAN_MONITOR_EDITION
    // Must stay the last member: ALARM supplies its own leading comma, or nothing at all where the
    // member does not exist.
    uint8_t alarm;
#endif
  };
  const bool m = kMonitorEdition;
  // Alarm bits only exist in the manager edition; the table below sets them
  // for both and the monitor edition ignores the column.
  const Case cases[] = {
#if !KOVAN_MONITOR_EDITION
#define ALARM(x) , x
#else
#define ALARM(x)
#endif
    {"RAID level bits stay out of the state", Area().Status(0x21), 1, 0x11, 0 ALARM(0)},
    {"drive number is taken modulo 16", Area().Status(0x02), 0x13, 0x23, 0 ALARM(0)},
    {"disk 1 error needs connected and error", Area().Hdd12(0x90), 0, 0x00, 0x01 ALARM(0)},
    {"disk 1 error without connected", Area().Hdd12(0x80), 0, 0x00, 0 ALARM(0)},
    {"disk 2 error", Area().Hdd12(0x09), 0, 0x00, 0x02 ALARM(0)},
    {"disk 3 error counts only in the monitor edition", Area().Hdd34(0x90), 2, 0x02, uint8_t(m ? 0x04 : 0) ALARM(0)},
    {"disk 4 error counts only in the monitor edition", Area().Hdd34(0x09), 2, 0x02, uint8_t(m ? 0x08 : 0) ALARM(0)},
    {"temperature in bay 0", Area().Bay(0, 0x84), 0, 0x00, 0x10 ALARM(kAlarmTemperature)},
    {"12 V in the first byte naming bay 3", Area().Bay(0, 0xF0), 0, 0x00, 0x80 ALARM(kAlarmPower)},
    {"5 V in the second byte naming bay 1", Area().Bay(1, 0xA8), 0, 0x00, 0x20 ALARM(kAlarmPower)},
    {"bit 7 clear reports nothing", Area().Bay(0, 0x1C), 0, 0x00, 0 ALARM(0)},
    {"fan 1 error is the case bit of its bay", Area().Bay(0, 0x81), 0, 0x00, 0x10 ALARM(0)},
    {"fan 2 error in the fourth byte naming bay 2", Area().Bay(3, 0xC2), 0, 0x00, 0x40 ALARM(0)},
    {"third bay byte: alarm and case bit", Area().Bay(2, 0xC4), 0, 0x00, 0x40 ALARM(kAlarmTemperature)},
    {"Active Repair ended with error", Area().ActiveRepair(0x80), 0, 0x00, 0 ALARM(kAlarmActiveRepairError)},
    {"Active Repair finished is no alarm", Area().ActiveRepair(0xC0), 0, 0x00, 0 ALARM(0)},
#undef ALARM
  };
  for (const Case& c : cases) {
    const SUMMARYENTRY e = MonitoredEntry(c.area.bytes, c.drive);
    EXPECT_EQ(e.byState, c.state) << c.what;
    EXPECT_EQ(e.byHddCase, c.hddCase) << c.what;
#if !KOVAN_MONITOR_EDITION
    EXPECT_EQ(e.byAlarm, c.alarm) << c.what;
#endif
    // The braces make an aligned copy. dwError follows single bytes without padding, and the macro
    // takes its arguments by reference.
    EXPECT_EQ(uint32_t{e.dwError}, 0u) << c.what;
  }
}

TEST(Summary, MonitorEditionDisk3OnDrive2) {
  if (!kMonitorEdition) GTEST_SKIP() << "monitor edition entry";
  const SUMMARYENTRY e = MonitoredEntry(Area().Hdd34(0x90).bytes, 2);
  std::vector<uint8_t> expected = {0x02, 0x04, 0, 0, 0, 0};
  EXPECT_EQ(EntryBytes(e), expected);
}

TEST(Summary, CaseBlockTests) {
  uint8_t block[kCaseBlockLength] = {0xE4, 28};
  EXPECT_FALSE(IsTempError(block));
  EXPECT_FALSE(IsPowerError(block));
  block[5] = 0x84;  // fourth bay byte
  EXPECT_TRUE(IsTempError(block));
  EXPECT_FALSE(IsPowerError(block));
  block[5] = 0x04;
  EXPECT_FALSE(IsTempError(block));
  // The second bay byte; block[5] still holds 0x04, which reports nothing while bit 7 is clear.
  block[3] = 0x90;
  EXPECT_TRUE(IsPowerError(block));
  SUMMARYENTRY e{};
  // 0xE4 has bit 7, bay 3 and the temperature bit, giving 0x80. 0x60 also names bay 3 but lacks
  // bit 7, so it must leave the entry alone.
  EXPECT_TRUE(CheckCaseBay(0xE4, e));
  EXPECT_FALSE(CheckCaseBay(0x60, e));
  EXPECT_EQ(e.byHddCase, 0x80);
}

}  // namespace
}  // namespace kovan
