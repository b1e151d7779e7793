/*
 * Pins the record layouts to literal bytes, offsets and sizes, so that packing and reading helpers
 * cannot drift together unnoticed. Some checks poke raw bytes and read them through accessors,
 * others pack values and compare the byte. The tests share no state, but the status view test
 * builds up one record step by step.
 */
#include "common/records.h"

#include <gtest/gtest.h>

namespace kovan {
namespace {

TEST(Records, BigEndianSectorCount) {
  const uint8_t bytes[8] = {0x00, 0x00, 0x00, 0x00, 0x3A, 0x38, 0x60, 0x00};
  EXPECT_EQ(ReadBigEndian64(bytes), 976773120u);
  const uint8_t high[8] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
  EXPECT_EQ(ReadBigEndian64(high), 0x100000002ull);
}

TEST(Records, HddFlagNibbles) {
  KOVANINFO info{};
  RecordBytes(info)[rec::kHddFlags12] = 0x51;  // disk 1 connected+main, disk 2 connected
  RecordBytes(info)[rec::kHddFlags34] = 0x98;
  // The first disk of a pair has the high nibble: 0x98 gives 9 to index 2 and 8 to index 3.
  EXPECT_EQ(HddFlags(info, 0), kHddConnected | kHddMain);
  EXPECT_EQ(HddFlags(info, 1), kHddConnected);
  EXPECT_EQ(HddFlags(info, 2), kHddConnected | kHddError);
  EXPECT_EQ(HddFlags(info, 3), kHddError);
}

// The status window's state bits, the status byte and the Active Repair
// byte, read from a record and from the same bytes as a status area.
TEST(Records, StatusViewFields) {
  KOVANINFO r{};
  uint8_t* b = RecordBytes(r);
  b[59] = 0x51;
  b[60] = 0x9D;
  // Built before most bytes are set, the view must still see them, so it has to read the record in
  // place.
  const StatusView view(r);
  EXPECT_EQ(view.HddStateBits(0), 0x50);
  EXPECT_EQ(view.HddStateBits(1), 0x10);
  EXPECT_EQ(view.HddStateBits(2), 0x90);
  EXPECT_EQ(view.HddStateBits(3), 0xD0);
  b[58] = 0x12;
  b[61] = 128;
  EXPECT_EQ(view.ArrayStatus(), 2);
  EXPECT_EQ(view.RaidLevel(), 1);
  // 128 / 256 is exactly half; a divisor of 255 would give about 50.2.
  EXPECT_DOUBLE_EQ(view.ProgressPercent(), 50.0);
  // The state is the top two bits: 0xC0 >> 6 is 3, while 0x3F fills only the lower six and gives
  // 0.
  const uint8_t states[][2] = {{0x40, 1}, {0xC0, 3}, {0x80, 2}, {0x3F, 0}};
  for (const auto& s : states) {
    b[507] = s[0];
    EXPECT_EQ(view.ActiveRepairState(), s[1]);
  }
  EXPECT_TRUE(view.Alarmable());
  b[505] = 0xEF;
  EXPECT_TRUE(view.Alarmable());
  b[505] = 0x10;
  EXPECT_FALSE(view.Alarmable());
  b[394 + 3] = 0xA4;
  // Five bytes per bay from 398 on: bay 3's temperature is byte 398 + 15 + 2 = 415.
  b[398 + 5 * 3 + 2] = 71;
  EXPECT_EQ(view.BayStatus(3), 0xA4);
  EXPECT_EQ(view.Sensor(3)[sensor::kTemperature], 71);
  EXPECT_EQ(view.HddInfo(2), b + 230);
  EXPECT_EQ(view.ArrayCapacity(), b + 494);
  EXPECT_EQ(view.CaseBlock(), b + 392);

  // The enclosure object's status area: the same view over record byte 56 on.
  const StatusView area(b + kStatusAreaOffset);
  EXPECT_EQ(area.ArrayStatus(), 2);
  EXPECT_EQ(area.BayStatus(3), 0xA4);
  EXPECT_EQ(area.ActiveRepairByte(), b[507]);
}

TEST(Records, StatusByteKeepsTheRaidLevel) {
  EXPECT_EQ(StatusByte(kStatusRebuilding, kRaid1), 0x12);
  // Only the low nibble is replaced: 0x21 keeps its 2 and takes status 0xE.
  EXPECT_EQ(WithArrayStatus(0x21, kStatusDegradedAtStart), 0x2E);
  EXPECT_EQ(HddFlagsByte(kHddConnected | kHddMain, kHddConnected), 0x51);
  EXPECT_EQ(ActiveRepairByte(kActiveRepairFinished), 0xC0);
}

TEST(Records, CaseBayByte) {
  // 0x80 marks a report, 0x20 is bay 1 and 0x04 the temperature fault, together 0xA4.
  EXPECT_EQ(BayStatusByte(1, kBayTemperature), 0xA4);
  EXPECT_EQ(BayOfStatus(0xA4), 1u);
  EXPECT_TRUE(IsBayFault(0xA4));
  EXPECT_FALSE(IsBayFault(0x24));  // bit 7 clear: reports nothing
  EXPECT_TRUE(IsBayFault(0x88));
  EXPECT_TRUE(IsBayFault(0x90));
  // A failed fan is a case error in both editions.
  EXPECT_TRUE(IsBayFault(0x81));
  EXPECT_TRUE(IsBayFault(0x82));
}

TEST(Records, SummaryEntryFields) {
  SUMMARYENTRY e{};
  e.byState = EntryState(kStatusDegradedAtStart, 3);
  // Here the status code is the high nibble, the reverse of the record's status byte, and the
  // drive is the low one.
  EXPECT_EQ(e.byState, 0xE3);
  EXPECT_EQ(EntryCode(e), kStatusDegradedAtStart);
  EXPECT_EQ(EntryDrive(e), 3u);
  EXPECT_EQ(EntryState(kStatusNotSupported, 2), 0xF2);
  EXPECT_EQ(EntryCaseError(0), 0x10);
  EXPECT_EQ(EntryCaseError(3), 0x80);
  EXPECT_EQ(EntryHddError(1), 0x02);
  EXPECT_EQ(EntryHddError(3), 0x08);
  EXPECT_FALSE(IsEmptyEntry(e));
  EXPECT_TRUE(IsEmptyEntry(SUMMARYENTRY{}));
  e = SUMMARYENTRY{};
  e.dwError = 23;
  EXPECT_FALSE(IsEmptyEntry(e));
#if !KOVAN_MONITOR_EDITION
  e = SUMMARYENTRY{};
  e.byAlarm = kAlarmPower;
  EXPECT_FALSE(IsEmptyEntry(e));
#endif
}

TEST(Records, FieldsAreBoundedEvenWithoutTerminator) {
  SETTINGINFO s;
  std::memset(&s, 'A', sizeof s);
  EXPECT_EQ(FieldLength(s.m_szMailFromAddr), 256u);
  TerminateField(s.m_szMailFromAddr);
  EXPECT_EQ(FieldLength(s.m_szMailFromAddr), 255u);
  EXPECT_EQ(s.m_szMailToAddr[0], 'A');  // the next field is untouched

  std::string longText(3000, 'x');
  // 3000 characters are cut to 2559 plus the terminator, and the field behind stays as it was.
  CopyField(s.m_szMailToAddr, longText.c_str());
  EXPECT_EQ(FieldLength(s.m_szMailToAddr), 2559u);
  EXPECT_EQ(s.m_szSMTPServerAddr[0], 'A');
  CopyField(s.m_szPOP3Account, nullptr);
  EXPECT_EQ(FieldLength(s.m_szPOP3Account), 0u);
}

TEST(Records, EditionSizes) {
  // A plain if, so both branches must compile in either edition. The status area is the record
  // from byte 56 on: 548 - 56 = 492 and 549 - 56 = 493.
  if (kMonitorEdition) {
    EXPECT_EQ(sizeof(KOVANINFO), 548u);
    EXPECT_EQ(sizeof(SUMMARYENTRY), 6u);
    EXPECT_EQ(kStatusAreaSize, 492u);
    EXPECT_EQ(sizeof(PIPEREQUEST), 5u);
    EXPECT_EQ(sizeof(PIPERESPONSE), 113u);
    EXPECT_EQ(kLastCommand, CMD_BUZZER_OFF);
  } else {
    EXPECT_EQ(sizeof(KOVANINFO), 549u);
    EXPECT_EQ(sizeof(SUMMARYENTRY), 7u);
    EXPECT_EQ(kStatusAreaSize, 493u);
    EXPECT_EQ(sizeof(PIPEREQUEST), 3913u);
    EXPECT_EQ(sizeof(PIPERESPONSE), 4038u);
    EXPECT_EQ(kLastCommand, CMD_ACTRPR_STOP);
  }
}

}  // namespace
}  // namespace kovan
