/*
 * Turns message ids, error numbers and sector counts into the strings of the status window, all of
 * them composed with the printf helper. A failed message lookup becomes a text naming the id and
 * the error number, so a caller can display the result either way. Capacities are cut to whole
 * units by shifts on the two 32-bit halves.
 */
#include "tray/status/status_texts.h"

#include <cstdarg>
#include <cstdio>

namespace kovan::status {

std::string Printf(const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  // vsnprintf also writes a terminating zero, hence n + 1 characters here and the resize
  // afterwards. The first call has used up ap, so the arguments are started again.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, format);
  std::vsnprintf(big.data(), big.size(), format, ap);
  va_end(ap);
  big.resize(static_cast<size_t>(n));
  return big;
}

uint32_t MessageText(IMessageSource& source, std::string* out, uint32_t id, std::span<const MsgArg> args) {
  std::string text;
  const uint32_t error = source.Format(id, args, &text);
  if (error != 0) {
    *out = Printf("ID %d:Error %d", static_cast<int>(id), static_cast<int>(error));
    return error;
  }
  *out = std::move(text);
  return 0;
}

std::string AccessErrorText(IMessageSource& source, uint32_t error) {
  std::string text = Printf("Error(%d): ", static_cast<int>(error));
  std::string system;
  const uint32_t failure = source.SystemText(error, &system);
  if (failure != 0) {
    text += Printf("ID %d:Error %d", static_cast<int>(error), static_cast<int>(failure));
  } else {
    text += system;
  }
  return text;
}

std::string FormatCapacity(uint32_t h, uint32_t l) {
  // Each unit is 1024 times the next smaller one; the first unit whose
  // number reaches 10 wins. Counts are 512-byte sectors.
  auto d = [](const char* unit, uint32_t n) { return Printf("%d %s", static_cast<int>(n), unit); };
  // One step of h is 2^32 sectors, or 2 TBytes, so 10 EBytes begin at 10 * 2^19 = 5242880.
  if (h >= 5242880u) return d("EBytes", h >> 19);
  if (h >= 0x1400u) return d("PBytes", h >> 9);
  if (h >= 5u) return d("TBytes", h * 2 + (l >> 31));
  // h is at most 4 here, so the sum ends at 4 * 2048 + 2047 = 10239 and cannot overflow.
  if (h != 0 || l >= 20971520u) return d("GBytes", h * 2048 + (l >> 21));
  if (l >= 0x5000u) return d("MBytes", l >> 11);
  if (l >= 20u) return d("KBytes", l >> 1);
  return d("Bytes", l * 512);
}

std::string FormatCapacityAt(const uint8_t* bytes) {
  return FormatCapacity(ReadBigEndian32(bytes), ReadBigEndian32(bytes + 4));
}

}  // namespace kovan::status
