/*
 * Each row runs ParseIntervalSeconds on one text and checks both the verdict and what happens to
 * the output argument.
 */
#include "tray/settings/interval_setting.h"

#include <gtest/gtest.h>

namespace kovan::editions {
namespace {

TEST(IntervalSetting, AcceptsTheBoundsAndRefusesWhatLiesOutside) {
  struct Case {
    const char* text;
    bool accepted;
    uint32_t seconds;
  };
  const Case cases[] = {
      {"3", true, 3},
      {"1000", true, 1000},
      {"0005", true, 5},
      {"2", false, 0},
      {"1001", false, 0},
      {"", false, 0},
      {"0", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"-5", false, 0},
      {"+5", false, 0},
      {"1e3", false, 0},
      {"99999999999999999999", false, 0},  // far past 32 bits: refused, not wrapped into range
      {"4294967299", false, 0},            // 2^32 + 3
  };
  for (const Case& c : cases) {
    // 77 appears in no row, so a refused text that still wrote to seconds would show; the 0 in
    // refused rows is never compared.
    uint32_t seconds = 77;
    EXPECT_EQ(ParseIntervalSeconds(c.text, &seconds), c.accepted) << '"' << c.text << '"';
    EXPECT_EQ(seconds, c.accepted ? c.seconds : 77u) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace kovan::editions
