// The byte scramble of "ACCOUNT" and "PASS" and their hexadecimal form.
#include <array>
#include <cstring>

#include "common/hex.h"
#include "service/settings/settings_store.h"

namespace kovan {
namespace {

// The scramble is the affine map b -> 157 b + 60 (mod 256): one-to-one since
// 157 is odd. Both directions are tables built once at compile time.
struct ScrambleTables {
  std::array<uint8_t, 256> forward{};
  std::array<uint8_t, 256> backward{};
};

constexpr ScrambleTables MakeTables() {
  ScrambleTables t;
  for (unsigned b = 0; b < 256; ++b) {
    const auto s = static_cast<uint8_t>((b * 157u + 60u) & 0xFFu);
    t.forward[b] = s;
    t.backward[s] = static_cast<uint8_t>(b);
  }
  return t;
}

constexpr ScrambleTables kTables = MakeTables();

constexpr bool IsBijective() {
  for (unsigned b = 0; b < 256; ++b) {
    if (kTables.backward[kTables.forward[b]] != b) return false;
  }
  return true;
}
static_assert(IsBijective(), "the scramble must be one-to-one");

}  // namespace

std::string EncodeSecret(const char* text, size_t maxLength) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  if (text == nullptr) return out;
  for (size_t i = 0; i < maxLength && text[i] != '\0'; ++i) {
    const uint8_t s = kTables.forward[static_cast<uint8_t>(text[i])];
    out.push_back(kDigits[s >> 4]);
    out.push_back(kDigits[s & 0x0F]);
  }
  return out;
}

void DecodeSecret(const char* digits, size_t length, char (&out)[256]) {
  std::memset(out, 0, sizeof(out));
  const size_t limit = length < 512 ? length : 512;
  size_t n = 0;
  for (size_t i = 0; i + 1 < limit && n < sizeof(out) - 1; i += 2) {
    const int hi = HexDigitValue(digits[i]);
    const int lo = HexDigitValue(digits[i + 1]);
    if (hi < 0 || lo < 0) break;
    const uint8_t b = kTables.backward[static_cast<uint8_t>(hi * 16 + lo)];
    if (b == 0) break;
    out[n++] = static_cast<char>(b);
  }
}

}  // namespace kovan
