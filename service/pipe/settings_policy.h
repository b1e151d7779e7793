// Who may change the settings over the pipe. By default any client the
// pipe's access list lets in (administrators and interactive users); the
// REG_DWORD value "SettingsAdminOnly" of the product's key, when not 0,
// admits only members of the local Administrators group. Under User Account
// Control an administrator's tray then has to run elevated to change the
// settings: the token of an unelevated one does not count the group.
//
// "SettingsNonAdmins" (REG_SZ, accounts separated by ';') names accounts to
// be treated as if they were not in the group. It can only take the right
// away, never give it, and lets a machine where every account is an
// administrator (Wine) try the refusal.
#pragma once

#include <string>

#include "common/platform/registry.h"
#include "service/pipe/pipe_transport.h"

namespace kovan {

class ISettingsPolicy {
 public:
  virtual ~ISettingsPolicy() = default;
  // Whether a settings request from this client is to be applied.
  // Service thread.
  virtual bool MayChangeSettings(const PipeClientIdentity& client) = 0;
};

// The policy of the product's registry key, read again for every request so
// that a change takes effect without a restart. A value that is missing or
// unreadable counts as 0 (the setting is open).
class CRegistrySettingsPolicy : public ISettingsPolicy {
 public:
  explicit CRegistrySettingsPolicy(IRegistry& registry) : m_registry(registry) {}
  bool MayChangeSettings(const PipeClientIdentity& client) override;

 private:
  IRegistry& m_registry;
};

}  // namespace kovan
