/*
 * Carries a MailHealth to and from the values of one registry subkey. Store and LoadMailHealth
 * build the same path and use the same value names, so a name changed in one must change in the
 * other. Store asks for the key with CreateKey and drops a failure, while LoadMailHealth only
 * opens it and hands the error back.
 */
#include "service/mail/mail_health.h"

#include <cstring>
#include <vector>

namespace kovan {

void CRegistryMailHealth::Store(const MailHealth& health) {
  RegistryKeyPtr key;
  const std::string path = key_ + "\\" + kMailHealthSubkey;
  if (registry_.CreateKey(path.c_str(), kKeySetValue, &key, nullptr) != 0) return;
  // Best effort: mail goes on whether or not its health could be written.
  SetDword(*key, "LastAttempt", health.lastAttempt);
  SetDword(*key, "LastSuccess", health.lastSuccess);
  SetDword(*key, "ConsecutiveFailures", health.consecutiveFailures);
  SetDword(*key, "FailingRecipients", health.failingRecipients);
  SetDword(*key, "Waiting", health.waiting);
  SetString(*key, "LastFailure", health.lastFailure);
}

uint32_t LoadMailHealth(IRegistry& registry, const char* productKey, MailHealth* health) {
  RegistryKeyPtr key;
  const std::string path = std::string(productKey) + "\\" + kMailHealthSubkey;
  if (const uint32_t e = registry.OpenKey(path.c_str(), kKeyQueryValue, &key); e != 0) return e;
  MailHealth h;
  QueryDword(*key, "LastAttempt", &h.lastAttempt);
  QueryDword(*key, "LastSuccess", &h.lastSuccess);
  QueryDword(*key, "ConsecutiveFailures", &h.consecutiveFailures);
  QueryDword(*key, "FailingRecipients", &h.failingRecipients);
  QueryDword(*key, "Waiting", &h.waiting);
  std::vector<char> text(1024, '\0');
  uint32_t type = 0;
  // One byte of the 1024 is held back, so at most 1023 are asked for.
  uint32_t length = static_cast<uint32_t>(text.size() - 1);
  if (key->QueryValue("LastFailure", &type, text.data(), &length) == 0 && type == kRegSz) {
    // strnlen stops at the first NUL, so a stored terminator does not end up in the string.
    h.lastFailure.assign(text.data(), strnlen(text.data(), length));
  }
  *health = std::move(h);
  return 0;
}

}  // namespace kovan
