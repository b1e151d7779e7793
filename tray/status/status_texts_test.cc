/*
 * Checks the text helpers against literal strings: capacities on both sides of each unit limit,
 * the byte order of the eight-byte form, and the texts left behind when a message or a platform
 * error cannot be formatted. The messages come from the shared English table, so the expected
 * strings depend on its wording.
 */
#include "tray/status/status_texts.h"

#include <gtest/gtest.h>

#include "tray/status/status_fake.h"

namespace kovan::status {
namespace {

struct CapacityCase {
  uint32_t high;
  uint32_t low;
  const char* text;
};

// The rows pair the last count of one unit with the first of the next: 20479 sectors are 10239
// KBytes, 20480 are 10 MBytes. The 0x1D rows show the top bit of the low half adding one TByte to
// 29 * 2 = 58.
TEST(FormatCapacity, PicksTheFirstUnitWhoseNumberReachesTen) {
  const CapacityCase cases[] = {
      {0, 976773168, "465 GBytes"},
      {1, 0, "2048 GBytes"},
      {0x1D, 0, "58 TBytes"},
      {0x1D, 0x80000000u, "59 TBytes"},
      {0, 19, "9728 Bytes"},
      {0, 20, "10 KBytes"},
      {0, 0, "0 Bytes"},
      {0, 20479, "10239 KBytes"},
      {0, 20480, "10 MBytes"},
      {0, 20971519, "10239 MBytes"},
      {0, 20971520, "10 GBytes"},
      {4, 0xFFFFFFFFu, "10239 GBytes"},
      {5, 0, "10 TBytes"},
      {0x13FF, 0xFFFFFFFFu, "10239 TBytes"},
      {0x1400, 0, "10 PBytes"},
      {5242879, 0, "10239 PBytes"},
      {5242880, 0, "10 EBytes"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, "8191 EBytes"},
  };
  for (const CapacityCase& c : cases) {
    EXPECT_EQ(FormatCapacity(c.high, c.low), c.text) << c.high << ":" << c.low;
  }
}

// With the halves swapped, the first array would give 976773120 >> 19, or 1863 EBytes.
TEST(FormatCapacity, ReadsBigEndianHalves) {
  const uint8_t bytes[8] = {0, 0, 0, 0, 0x3A, 0x38, 0x60, 0x00};  // 976773120 sectors
  EXPECT_EQ(FormatCapacityAt(bytes), "465 GBytes");
  const uint8_t big[8] = {0, 0, 0, 0x1D, 0x80, 0, 0, 0};
  EXPECT_EQ(FormatCapacityAt(big), "59 TBytes");
}

TEST(MessageText, FormatsOrLeavesTheIdFallback) {
  IMessageSource& texts = testing::EnglishTexts();
  EXPECT_EQ(Message(texts, MSG_INTERVAL, 5), "Interval: 5 sec.");
  EXPECT_EQ(Message(texts, MSG_TEMPERATURE_VALUE, 40, "104.00"), "40 C / 104.00 F");
  std::string out;
  constexpr uint32_t kNoSuchMessage = 99;  // below the table
  EXPECT_EQ(MessageText(texts, &out, kNoSuchMessage), 317u);
  EXPECT_EQ(out, "ID 99:Error 317");
  // A missing insert is a formatting failure, not a crash.
  EXPECT_NE(MessageText(texts, &out, MSG_INTERVAL), 0u);
  // Only the start is compared, so the test does not fix which error number a missing insert
  // gives.
  EXPECT_EQ(out.rfind("ID 151:Error ", 0), 0u);
}

TEST(AccessErrorText, NumberThenPlatformText) {
  IMessageSource& texts = testing::EnglishTexts();
  EXPECT_EQ(AccessErrorText(texts, 23), "Error(23): Data error (cyclic redundancy check).\r\n");
  // The platform has no text for 4242, so the error number itself serves as the id in the
  // fall-back.
  EXPECT_EQ(AccessErrorText(texts, 4242), "Error(4242): ID 4242:Error 317");
}

}  // namespace
}  // namespace kovan::status
