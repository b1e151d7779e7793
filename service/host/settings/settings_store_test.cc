/*
 * Checks that ClampInterval raises 1000 to 3000, cuts 2000000 to 1000000 and leaves 4000, which
 * lies between, unchanged.
 */
#include "service/host/settings/settings_store.h"

#include <gtest/gtest.h>

#include "common/platform/registry_memory.h"
#include "common/report.h"

namespace kovan {
namespace {

TEST(SettingsStore, IntervalClamp) {
  EXPECT_EQ(CSettingsStore::ClampInterval(1000), 3000u);
  EXPECT_EQ(CSettingsStore::ClampInterval(2000000), 1000000u);
  EXPECT_EQ(CSettingsStore::ClampInterval(4000), 4000u);
}

}  // namespace
}  // namespace kovan
