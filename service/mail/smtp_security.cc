#include "service/mail/smtp_security.h"

#include <cstring>

namespace kovan {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseCertSha256(const char* text, uint8_t (&digest)[32]) {
  if (text == nullptr) return false;
  uint8_t out[32] = {};
  size_t digits = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ':' || *p == '-' || *p == ' ' || *p == '\t') continue;
    const int v = HexDigit(*p);
    if (v < 0 || digits == 64) return false;
    out[digits / 2] = static_cast<uint8_t>(out[digits / 2] | (digits % 2 == 0 ? v << 4 : v));
    ++digits;
  }
  if (digits != 64) return false;
  std::memcpy(digest, out, sizeof(out));
  return true;
}

}  // namespace kovan
