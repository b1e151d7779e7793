/*
 * Decides from two registry values whether a pipe client may change the settings.
 * MayChangeSettings first looks whether the restriction is on, then whether the client is an
 * administrator with a known account, and last whether Listed finds that account among the
 * exceptions. Nothing is kept between calls.
 */
#include "service/pipe/settings_policy.h"

#include <algorithm>
#include <cctype>

#include "common/edition.h"

namespace kovan {
namespace {

bool SameAccount(const std::string& a, const std::string& b) {
  // Windows account names compare without regard to case.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool Listed(const std::string& list, const std::string& account) {
  size_t start = 0;
  // An empty list or a trailing ';' gives one empty name, which is skipped.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    name.erase(0, name.find_first_not_of(' '));
    // For a name of spaces only, the line above has emptied it; npos + 1 then wraps to 0 and the
    // erase does nothing.
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty() && SameAccount(name, account)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool CRegistrySettingsPolicy::MayChangeSettings(const PipeClientIdentity& client) {
  RegistryKeyPtr key;
  if (m_registry.OpenKey(kRegistryKey, kKeyQueryValue, &key) != 0) return true;
  uint32_t adminOnly = 0;
  uint32_t type = 0;
  uint32_t length = sizeof adminOnly;
  if (key->QueryValue("SettingsAdminOnly", &type, &adminOnly, &length) != 0 || type != kRegDword ||
      length != sizeof adminOnly || adminOnly == 0) {
    return true;
  }
  if (!client.administrator || client.account.empty()) return false;
  char list[1024] = {};
  length = sizeof list - 1;
  if (key->QueryValue("SettingsNonAdmins", &type, list, &length) == 0 && type == kRegSz) {
    list[length < sizeof list - 1 ? length : sizeof list - 1] = '\0';
    if (Listed(list, client.account)) return false;
  }
  return true;
}

}  // namespace kovan
