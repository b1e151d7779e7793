/*
 * Converts numbers and text to and from the raw bytes that registry keys store, low byte first for
 * numbers.
 */
#include "common/platform/registry.h"

#include <cstring>

namespace kovan {

uint32_t QueryDword(IRegistryKey& key, const char* name, uint32_t* value) {
  uint8_t bytes[4] = {};
  uint32_t length = sizeof(bytes);
  const uint32_t error = key.QueryValue(name, nullptr, bytes, &length);
  // A value longer than four bytes ends here with the query's own error; only a shorter one
  // reaches the length check.
  if (error != kErrorSuccess) return error;
  if (length != sizeof(bytes)) return kErrorInvalidData;
  *value = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
  return kErrorSuccess;
}

uint32_t SetDword(IRegistryKey& key, const char* name, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return key.SetValue(name, kRegDword, bytes, sizeof(bytes));
}

uint32_t SetString(IRegistryKey& key, const char* name, const std::string& text) {
  // The text up to its first NUL, then the NUL.
  const size_t n = std::strlen(text.c_str());
  // The length counts the NUL, so "a@x" is stored as 4 bytes.
  return key.SetValue(name, kRegSz, text.c_str(), static_cast<uint32_t>(n + 1));
}

}  // namespace kovan
