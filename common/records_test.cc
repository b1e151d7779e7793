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
  EXPECT_EQ(HddFlags(info, 0), kHddConnected | kHddMain);
  EXPECT_EQ(HddFlags(info, 1), kHddConnected);
  EXPECT_EQ(HddFlags(info, 2), kHddConnected | kHddError);
  EXPECT_EQ(HddFlags(info, 3), kHddError);
}

TEST(Records, FieldsAreBoundedEvenWithoutTerminator) {
  SETTINGINFO s;
  std::memset(&s, 'A', sizeof s);
  EXPECT_EQ(FieldLength(s.m_szMailFromAddr), 256u);
  TerminateField(s.m_szMailFromAddr);
  EXPECT_EQ(FieldLength(s.m_szMailFromAddr), 255u);
  EXPECT_EQ(s.m_szMailToAddr[0], 'A');  // the next field is untouched

  std::string longText(3000, 'x');
  CopyField(s.m_szMailToAddr, longText.c_str());
  EXPECT_EQ(FieldLength(s.m_szMailToAddr), 2559u);
  EXPECT_EQ(s.m_szSMTPServerAddr[0], 'A');
  CopyField(s.m_szPOP3Account, nullptr);
  EXPECT_EQ(FieldLength(s.m_szPOP3Account), 0u);
}

TEST(Records, EditionSizes) {
  if (kMonitorEdition) {
    EXPECT_EQ(sizeof(KOVANINFO), 548u);
    EXPECT_EQ(sizeof(PIPEREQUEST), 5u);
    EXPECT_EQ(sizeof(PIPERESPONSE), 113u);
    EXPECT_EQ(kLastCommand, CMD_BUZZER_OFF);
  } else {
    EXPECT_EQ(sizeof(KOVANINFO), 549u);
    EXPECT_EQ(sizeof(PIPEREQUEST), 3913u);
    EXPECT_EQ(sizeof(PIPERESPONSE), 4038u);
    EXPECT_EQ(kLastCommand, CMD_ACTRPR_STOP);
  }
}

}  // namespace
}  // namespace kovan
