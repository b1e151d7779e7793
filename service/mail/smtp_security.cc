/*
 * Reads a certificate's fingerprint from text into a local buffer and hands it over only when all
 * 64 digits are there.
 */
#include "service/mail/smtp_security.h"

#include <cstring>

#include "common/hex.h"

namespace kovan {

bool ParseCertSha256(const char* text, uint8_t (&digest)[32]) {
  if (text == nullptr) return false;
  uint8_t out[32] = {};
  size_t digits = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ':' || *p == '-' || *p == ' ' || *p == '\t') continue;
    const int v = HexDigitValue(*p);
    // Refusing a 65th digit also keeps the index below within the 32 bytes.
    if (v < 0 || digits == 64) return false;
    // Even digits are the high half: "a", then "b" gives 0xA0, then 0xAB.
    out[digits / 2] = static_cast<uint8_t>(out[digits / 2] | (digits % 2 == 0 ? v << 4 : v));
    ++digits;
  }
  if (digits != 64) return false;
  std::memcpy(digest, out, sizeof(out));
  return true;
}

}  // namespace kovan
