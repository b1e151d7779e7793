/*
 * Loads the encryption, sign-in and certificate settings for mail from one registry key into an
 * SMTPSECURITY. ReadNumber and ReadText turn a missing value into success and a present but
 * unusable one into an error code. LoadSmtpSecurity reports such an error and goes on to the next
 * value, so a single call names all the bad ones, and it copies the finished structure to the
 * caller last.
 */
#include "service/settings/smtp_settings.h"

#include <cstring>

#include "common/records.h"
#include "common/report.h"
#include "service/settings/settings_store.h"

namespace kovan {
namespace {

constexpr size_t kSecretBuffer = 513;  // as "PASS": 512 digits and a NUL

// A REG_DWORD of 4 bytes at most `max`; a missing value leaves *value.
uint32_t ReadNumber(IRegistryKey& key, const char* name, uint32_t max, uint32_t* value) {
  uint32_t type = kRegNone;
  uint8_t bytes[4] = {};
  uint32_t length = sizeof(bytes);
  uint32_t error = key.QueryValue(name, &type, bytes, &length);
  if (error == kErrorFileNotFound) return kErrorSuccess;
  if (error == kErrorSuccess && (type != kRegDword || length != sizeof(bytes))) error = kErrorInvalidData;
  if (error != kErrorSuccess) return error;
  // The bytes are stored low byte first: {3, 0, 0, 0} gives 3, which is over the limit of 2 for
  // "SmtpSecurity" and is refused with *value unchanged.
  const uint32_t n =
      uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
  if (n > max) return kErrorInvalidData;
  *value = n;
  return kErrorSuccess;
}

// A REG_SZ that fits `capacity` bytes with its NUL; *text is the stored text
// up to its first NUL (empty when the value is missing).
uint32_t ReadText(IRegistryKey& key, const char* name, size_t capacity, std::string* text) {
  char buffer[kSecretBuffer];
  uint32_t type = kRegNone;
  // QueryValue may fill this many bytes, so capacity must not exceed kSecretBuffer.
  uint32_t length = static_cast<uint32_t>(capacity);
  const uint32_t error = key.QueryValue(name, &type, buffer, &length);
  // Cleared before the error checks: LoadSmtpSecurity reuses one string, and a failed read must
  // not hand on the text of the value before.
  text->clear();
  if (error == kErrorFileNotFound) return kErrorSuccess;
  if (error != kErrorSuccess) return error;
  if (type != kRegSz || length > capacity) return kErrorInvalidData;
  // The stored bytes need not end in a NUL, so the search stops at length.
  const size_t n = strnlen(buffer, length);
  if (n >= capacity) return kErrorMoreData;  // no room for the NUL
  text->assign(buffer, n);
  return kErrorSuccess;
}

}  // namespace

bool LoadSmtpSecurity(IRegistry& registry, uint32_t message, SMTPSECURITY* dest, const char* keyName) {
  RegistryKeyPtr key;
  if (const uint32_t e = registry.OpenKey(keyName, kKeyQueryValue, &key); e != kErrorSuccess) {
    MyReportError(e, message, "RegOpenKeyEx()");
    return false;
  }
  SMTPSECURITY s;
  bool usable = true;
  const auto check = [&](uint32_t error, const char* text) {
    if (error == kErrorSuccess) return;
    MyReportError(error, message, text);
    usable = false;
  };
  check(ReadNumber(*key, "SmtpSecurity", kSmtpSecurityImplicitTls, &s.dwSecurity), "RegQueryValueEx(SmtpSecurity)");
  check(ReadNumber(*key, "SmtpAuth", 1, &s.dwAuth), "RegQueryValueEx(SmtpAuth)");

  std::string text;
  check(ReadText(*key, "SmtpUser", sizeof(s.szUser), &text), "RegQueryValueEx(SmtpUser)");
  CopyField(s.szUser, text.c_str());

  check(ReadText(*key, "SmtpPassword", kSecretBuffer, &text), "RegQueryValueEx(SmtpPassword)");
  DecodeSecret(text.data(), text.size(), s.szPassword);

  // Kept in a variable so that a failed read and a malformed fingerprint share one report.
  uint32_t error = ReadText(*key, "SmtpCertSha256", 256, &text);
  if (error == kErrorSuccess && !text.empty()) {
    if (ParseCertSha256(text.c_str(), s.abCertSha256)) {
      s.bHasCertSha256 = 1;
    } else {
      error = kErrorInvalidData;
    }
  }
  check(error, "RegQueryValueEx(SmtpCertSha256)");

  s.bUsable = usable ? 1 : 0;
  *dest = s;
  return usable;
}

bool CSettingsStore::LoadSmtpSecurity(uint32_t message, SMTPSECURITY* dest) {
  // Qualified because the plain name would find this member and hide the free function.
  return kovan::LoadSmtpSecurity(registry_, message, dest, key_);
}

}  // namespace kovan
