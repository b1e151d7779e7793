// What the mail sender needs to speak to a modern server: encryption, SMTP
// authentication and the one certificate of an internal relay. The settings
// store reads them from the registry (service/settings/smtp_settings.h).
#pragma once

#include <cstdint>

namespace kovan {

inline constexpr uint32_t kSmtpSecurityNone = 0;
inline constexpr uint32_t kSmtpSecurityStartTls = 1;
inline constexpr uint32_t kSmtpSecurityImplicitTls = 2;

struct SMTPSECURITY {
  uint32_t dwSecurity = kSmtpSecurityNone;  // "SmtpSecurity"
  uint32_t dwAuth = 0;                      // "SmtpAuth"
  char szUser[256] = {};                    // "SmtpUser"
  char szPassword[256] = {};                // "SmtpPassword", decoded
  uint8_t bHasCertSha256 = 0;               // "SmtpCertSha256" named a certificate
  uint8_t abCertSha256[32] = {};
  uint8_t bUsable = 1;  // 0: a value was present but unusable (reported)
};

// Whether the settings ask for anything beyond the plain dialogue: with all
// defaults the mail sender speaks exactly as it always has.
inline bool SmtpSecurityWanted(const SMTPSECURITY& s) { return s.dwSecurity != 0 || s.dwAuth != 0 || !s.bUsable; }

// Parses a fingerprint text: 64 hexadecimal digits in any case, with ":",
// "-" or blanks anywhere between them. Returns false (digest untouched) for
// anything else.
bool ParseCertSha256(const char* text, uint8_t (&digest)[32]);

}  // namespace kovan
