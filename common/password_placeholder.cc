/*
 * Replaces the stored POP3 password by the placeholder in settings that leave, and resolves the
 * placeholder in settings that arrive by comparing server, account and port.
 */
#include "common/password_placeholder.h"

namespace kovan {

bool IsPasswordPlaceholder(const char (&field)[256]) {
  // The comparison includes the terminating NUL, so the placeholder followed by more text does not
  // match.
  return std::strncmp(field, kPasswordPlaceholder, sizeof field) == 0;
}

void MaskPassword(SETTINGINFO& setting) {
  // Must be read before the field is cleared.
  const bool stored = setting.m_szPOP3Password[0] != '\0';
  std::memset(setting.m_szPOP3Password, 0, sizeof setting.m_szPOP3Password);
  // Copies the eight characters only; the cleared field supplies the NUL.
  if (stored) std::memcpy(setting.m_szPOP3Password, kPasswordPlaceholder, sizeof kPasswordPlaceholder - 1);
}

bool SamePopAccount(const SETTINGINFO& a, const SETTINGINFO& b) {
  return std::strncmp(a.m_szPOP3ServerAddr, b.m_szPOP3ServerAddr, sizeof a.m_szPOP3ServerAddr) == 0 &&
         std::strncmp(a.m_szPOP3Account, b.m_szPOP3Account, sizeof a.m_szPOP3Account) == 0 &&
         a.m_nPOP3PortNo == b.m_nPOP3PortNo;
}

void KeepStoredPassword(SETTINGINFO& request, const SETTINGINFO& stored) {
  if (!IsPasswordPlaceholder(request.m_szPOP3Password)) return;
  if (SamePopAccount(request, stored)) {
    std::memcpy(request.m_szPOP3Password, stored.m_szPOP3Password, sizeof request.m_szPOP3Password);
  } else {
    std::memset(request.m_szPOP3Password, 0, sizeof request.m_szPOP3Password);
  }
}

}  // namespace kovan
