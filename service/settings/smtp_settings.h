// The settings of mail through a modern server (SMTPSECURITY, the mail
// sender's service/mail/smtp_security.h) as the registry holds them: encryption,
// SMTP authentication and the certificate of an internal relay. They live as
// values of their own under the product's key, outside SETTINGINFO, so the
// pipe records and the tray program's dialogs stay as they are:
//
//   "SmtpSecurity"    REG_DWORD  0 none (the plain dialogue), 1 STARTTLS
//                                required, 2 TLS from the first byte
//   "SmtpAuth"        REG_DWORD  0 none, 1 authenticate (AUTH PLAIN or LOGIN)
//   "SmtpUser"        REG_SZ     the user name, at most 255 characters
//   "SmtpPassword"    REG_SZ     the password, in the encoded form of "PASS"
//   "SmtpCertSha256"  REG_SZ     the SHA-256 fingerprint of the one server
//                                certificate to accept, 64 hexadecimal digits
//                                (":", "-" and blanks between them allowed);
//                                empty or missing: the machine's trusted roots
//                                and the server's name decide
//
// A missing value means its default (0, empty). A value that is present but
// cannot be used (another length or type, a number out of range, a text too
// long, a fingerprint that is not 64 digits) is reported and makes the
// settings unusable: no mail goes out until it is mended, since guessing
// could mean sending in the clear what was meant to be encrypted.
#pragma once

#include <cstdint>

#include "common/edition.h"
#include "common/platform/registry.h"
#include "service/mail/smtp_security.h"

namespace kovan {

// Reads the five values from `key` under HKEY_LOCAL_MACHINE into *dest.
// Every unusable value is reported through MyReportError under `message`
// with the failed read ("RegQueryValueEx(SmtpSecurity)", ...). When the key
// cannot be opened, that is reported ("RegOpenKeyEx()") and *dest becomes
// unusable. Returns true when every present value was usable.
bool LoadSmtpSecurity(IRegistry& registry, uint32_t message, SMTPSECURITY* dest, const char* key = kRegistryKey);

}  // namespace kovan
