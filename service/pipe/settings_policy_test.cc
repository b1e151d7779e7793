/*
 * Sets up an in-memory registry for each case and asks CRegistrySettingsPolicy about a client with
 * a given account and group membership. The table combines the two registry values with different
 * clients; the second test changes a value under a living policy object.
 */
#include "service/pipe/settings_policy.h"

#include <gtest/gtest.h>

#include "common/edition.h"
#include "common/platform/registry_memory.h"

namespace kovan {
namespace {

TEST(SettingsPolicyTest, AdminOnlyValueDecidesWhoMayChangeSettings) {
  struct Case {
    const char* name;
    int adminOnly;  // -1: value absent
    const char* nonAdmins;
    PipeClientIdentity client;
    bool allowed;
  };
  // The list matters only while the restriction is on: "absent, listed" is allowed. "host\ADMIN"
  // after a space must match "HOST\admin", which covers trimming and case. An administrator
  // without an account name is refused, as no list could be checked for it.
  const Case cases[] = {
      {"absent, ordinary user", -1, nullptr, {"HOST\\user", false}, true},
      {"0, ordinary user", 0, nullptr, {"HOST\\user", false}, true},
      {"1, ordinary user", 1, nullptr, {"HOST\\user", false}, false},
      {"1, administrator", 1, nullptr, {"HOST\\admin", true}, true},
      {"1, account unknown", 1, nullptr, {"", true}, false},
      {"1, administrator listed", 1, "HOST\\other; host\\ADMIN", {"HOST\\admin", true}, false},
      {"1, administrator not listed", 1, "HOST\\other", {"HOST\\admin", true}, true},
      {"absent, listed", -1, "HOST\\user", {"HOST\\user", false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMemoryRegistry registry;
    // The key exists in every case, so -1 tests a missing value and not a missing key.
    registry.AddKey(kRegistryKey);
    if (c.adminOnly >= 0) registry.PutDword(kRegistryKey, "SettingsAdminOnly", static_cast<uint32_t>(c.adminOnly));
    if (c.nonAdmins != nullptr) registry.PutString(kRegistryKey, "SettingsNonAdmins", c.nonAdmins);
    CRegistrySettingsPolicy policy(registry);
    EXPECT_EQ(policy.MayChangeSettings(c.client), c.allowed);
  }
}

TEST(SettingsPolicyTest, AdminOnlyOfAnotherTypeKeepsTheSettingsOpen) {
  // Only a REG_DWORD switches the check on, as the value is documented.
  CMemoryRegistry registry;
  registry.AddKey(kRegistryKey);
  registry.PutString(kRegistryKey, "SettingsAdminOnly", "1");
  CRegistrySettingsPolicy policy(registry);
  EXPECT_TRUE(policy.MayChangeSettings({"HOST\\user", false}));
  // Replaces the string by a number under the same name. The same policy object must now refuse,
  // which shows that the value is read at each call.
  registry.PutDword(kRegistryKey, "SettingsAdminOnly", 1);
  EXPECT_FALSE(policy.MayChangeSettings({"HOST\\user", false}));
}

}  // namespace
}  // namespace kovan
