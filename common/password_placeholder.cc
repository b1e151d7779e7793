#include "common/password_placeholder.h"

namespace kovan {

bool IsPasswordPlaceholder(const char (&field)[256]) {
  return std::strncmp(field, kPasswordPlaceholder, sizeof field) == 0;
}

void MaskPassword(SETTINGINFO& setting) {
  const bool stored = setting.m_szPOP3Password[0] != '\0';
  std::memset(setting.m_szPOP3Password, 0, sizeof setting.m_szPOP3Password);
  if (stored) std::memcpy(setting.m_szPOP3Password, kPasswordPlaceholder, sizeof kPasswordPlaceholder - 1);
}

void KeepStoredPassword(SETTINGINFO& request, const SETTINGINFO& stored) {
  if (!IsPasswordPlaceholder(request.m_szPOP3Password)) return;
  std::memcpy(request.m_szPOP3Password, stored.m_szPOP3Password, sizeof request.m_szPOP3Password);
}

}  // namespace kovan
