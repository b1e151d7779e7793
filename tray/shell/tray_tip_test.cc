#include "tray/shell/tray_tip.h"

#include <gtest/gtest.h>

namespace kovan::tray {
namespace {

// Lead bytes of code page 932.
bool IsLead932(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(TrayTip, CutAt127BytesNeverInsideADoubleByteCharacter) {
  const std::string ka = "\x83\x4A";  // katakana KA
  const std::string ascii126(126, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"short text stays", "NAVLIX Manager\n -NAVLIX Normal", "NAVLIX Manager\n -NAVLIX Normal"},
      {"127 bytes stay", ascii126 + "b", ascii126 + "b"},
      {"longer text is cut at 127", ascii126 + "bcd", ascii126 + "b"},
      {"a character that would end at byte 128 goes whole", ascii126 + ka + "x", ascii126},
      {"a character that ends at byte 127 stays", std::string(125, 'a') + ka + "x", std::string(125, 'a') + ka},
      // Trail bytes can look like lead bytes (0x83 0x83, katakana small
      // KA): only a scan from the start tells them apart.
      {"a trail byte that looks like a lead byte", "a" + Repeat("\x83\x83", 64), "a" + Repeat("\x83\x83", 63)},
  };
  for (const Case& c : cases) EXPECT_EQ(TrayTipText(c.text, &IsLead932), c.expected) << c.name;
}

}  // namespace
}  // namespace kovan::tray
