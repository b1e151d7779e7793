/*
 * Checks only that ClampInterval raises 1 to 3000; no registry is opened.
 */
#include <gtest/gtest.h>

#include "common/win32/registry_win32.h"
#include "service/host/settings/settings_store.h"

namespace kovan {
namespace {

TEST(SettingsWin32Registry, Placeholder) { EXPECT_EQ(CSettingsStore::ClampInterval(1), 3000u); }

}  // namespace
}  // namespace kovan
