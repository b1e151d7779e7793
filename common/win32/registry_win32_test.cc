/*
 * Runs the registry class against the machine's real registry, so it needs the right to write
 * under HKEY_LOCAL_MACHINE. The test's key is created, filled, closed, reopened for reading and
 * read back. The fixture deletes its tree before as well as after each test, so that leftovers of
 * a broken-off run do not make the first open succeed.
 */
#include "common/win32/registry_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace kovan {
namespace {

// A key of this test only; the product's key is left alone here.
constexpr const char* kKey =
    KOVAN_MONITOR_EDITION ? "SOFTWARE\\KovanTests\\RegistryWin32-pelkar" : "SOFTWARE\\KovanTests\\RegistryWin32-navlix";

class Win32RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey); }
  void TearDown() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey); }
  CWin32Registry reg_;
};

TEST_F(Win32RegistryTest, CreateOpenQueryAndSetLikeTheMemoryRegistry) {
  RegistryKeyPtr key;
  EXPECT_EQ(reg_.OpenKey(kKey, kKeyQueryValue, &key), kErrorFileNotFound);
  bool created = false;
  ASSERT_EQ(reg_.CreateKey(kKey, kKeyQueryValue | kKeySetValue, &key, &created), kErrorSuccess);
  EXPECT_TRUE(created);
  ASSERT_EQ(SetString(*key, "Text", "abcd"), kErrorSuccess);
  ASSERT_EQ(SetDword(*key, "N", 0x01020304), kErrorSuccess);
  key.reset();

  ASSERT_EQ(reg_.OpenKey(kKey, kKeyQueryValue, &key), kErrorSuccess);
  char buf[8] = {};
  uint32_t length = sizeof(buf);
  uint32_t type = 0;
  ASSERT_EQ(key->QueryValue("Text", &type, buf, &length), kErrorSuccess);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(length, 5u);
  EXPECT_STREQ(buf, "abcd");
  // One byte too few for the text and its NUL: the call fails but still reports the 5 it needs.
  length = 4;
  EXPECT_EQ(key->QueryValue("Text", nullptr, buf, &length), kErrorMoreData);
  EXPECT_EQ(length, 5u);
  uint32_t v = 0;
  ASSERT_EQ(QueryDword(*key, "N", &v), kErrorSuccess);
  EXPECT_EQ(v, 0x01020304u);
  EXPECT_EQ(QueryDword(*key, "Missing", &v), kErrorFileNotFound);
  // Access is fixed when a key is opened, and this handle has query access only.
  EXPECT_EQ(SetDword(*key, "N", 1), kErrorAccessDenied);
}

}  // namespace
}  // namespace kovan
