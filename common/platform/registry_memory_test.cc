/*
 * Checks the in-memory registry from both sides: values set directly are read through open keys,
 * and values written through open keys are inspected directly. The small helpers for numbers and
 * strings are exercised on the way. Each test builds its own registry, so neither stored values
 * nor injected failures pass from one to another.
 */
#include "common/platform/registry_memory.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kovan {
namespace {

constexpr const char* kKey = "SOFTWARE\\Kovan Test\\Sub";

TEST(MemoryRegistry, OpenNeedsExistingKeyCreateMakesParents) {
  CMemoryRegistry reg;
  RegistryKeyPtr key;
  EXPECT_EQ(reg.OpenKey(kKey, kKeyQueryValue, &key), kErrorFileNotFound);
  EXPECT_EQ(key, nullptr);
  bool created = false;
  ASSERT_EQ(reg.CreateKey(kKey, kKeySetValue, &key, &created), kErrorSuccess);
  EXPECT_TRUE(created);
  EXPECT_TRUE(reg.HasKey("software\\kovan test"));
  RegistryKeyPtr again;
  // Other case and a trailing separator must reach the same key. created is still true from the
  // first call, so the check below also shows that this call writes it.
  ASSERT_EQ(reg.CreateKey("software\\KOVAN TEST\\sub\\", kKeySetValue, &again, &created), kErrorSuccess);
  EXPECT_FALSE(created);
  EXPECT_EQ(reg.OpenKey("Software\\Kovan Test\\SUB", kKeyQueryValue, &key), kErrorSuccess);
}

TEST(MemoryRegistry, QueryFollowsWin32Sizes) {
  CMemoryRegistry reg;
  reg.PutString(kKey, "Text", "abcd");  // 5 bytes with the NUL
  RegistryKeyPtr key;
  ASSERT_EQ(reg.OpenKey(kKey, kKeyQueryValue, &key), kErrorSuccess);
  struct Case {
    uint32_t buffer;
    uint32_t error;
    uint32_t length;
  };
  // A buffer of 4 would hold the letters but not the NUL, so it must fail and report the 5 bytes
  // needed.
  for (const Case& c : {Case{5, kErrorSuccess, 5}, Case{64, kErrorSuccess, 5}, Case{4, kErrorMoreData, 5}}) {
    char buf[64] = {};
    uint32_t length = c.buffer;
    uint32_t type = 0;
    EXPECT_EQ(key->QueryValue("text", &type, buf, &length), c.error) << c.buffer;
    EXPECT_EQ(length, c.length) << c.buffer;
    if (c.error == kErrorSuccess) {
      EXPECT_EQ(type, kRegSz);
      EXPECT_STREQ(buf, "abcd");
    }
  }
  uint32_t length = 0;
  EXPECT_EQ(key->QueryValue("Text", nullptr, nullptr, &length), kErrorSuccess);
  EXPECT_EQ(length, 5u);
  length = 4;
  char buf[4];
  EXPECT_EQ(key->QueryValue("Missing", nullptr, buf, &length), kErrorFileNotFound);
}

TEST(MemoryRegistry, AccessMaskIsEnforced) {
  CMemoryRegistry reg;
  reg.PutDword(kKey, "N", 7);
  RegistryKeyPtr reader, writer;
  ASSERT_EQ(reg.OpenKey(kKey, kKeyQueryValue, &reader), kErrorSuccess);
  ASSERT_EQ(reg.OpenKey(kKey, kKeySetValue, &writer), kErrorSuccess);
  uint32_t v = 0;
  EXPECT_EQ(SetDword(*reader, "N", 9), kErrorAccessDenied);
  EXPECT_EQ(QueryDword(*writer, "N", &v), kErrorAccessDenied);
  EXPECT_EQ(SetDword(*writer, "N", 9), kErrorSuccess);
  EXPECT_EQ(QueryDword(*reader, "N", &v), kErrorSuccess);
  EXPECT_EQ(v, 9u);
  // Only the writer's successful call counts; the direct PutDword and the reader's refused call do
  // not.
  EXPECT_EQ(reg.SetCount(), 1u);
}

TEST(MemoryRegistry, DwordOfWrongLengthIsInvalidAndLeavesTarget) {
  CMemoryRegistry reg;
  reg.PutValue(kKey, "Short", kRegDword, {1, 2});
  reg.PutValue(kKey, "Long", kRegDword, {1, 2, 3, 4, 5});
  RegistryKeyPtr key;
  ASSERT_EQ(reg.OpenKey(kKey, kKeyQueryValue, &key), kErrorSuccess);
  uint32_t v = 42;
  EXPECT_EQ(QueryDword(*key, "Short", &v), kErrorInvalidData);
  // Five bytes do not fit the helper's four-byte buffer, so the query itself fails, while the two
  // bytes of "Short" are read and then rejected for their length.
  EXPECT_EQ(QueryDword(*key, "Long", &v), kErrorMoreData);
  EXPECT_EQ(v, 42u);
}

TEST(MemoryRegistry, SetStringStoresTextAndNulAndKeepsFirstSpelling) {
  CMemoryRegistry reg;
  RegistryKeyPtr key;
  ASSERT_EQ(reg.CreateKey(kKey, kKeySetValue, &key, nullptr), kErrorSuccess);
  ASSERT_EQ(SetString(*key, "FromAddr", "a@x"), kErrorSuccess);
  ASSERT_EQ(SetString(*key, "FROMADDR", "b@y"), kErrorSuccess);
  auto v = reg.GetValue(kKey, "fromaddr");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->type, kRegSz);
  EXPECT_EQ(v->data, (std::vector<uint8_t>{'b', '@', 'y', 0}));
  // The second store replaced the data under the same folded name, leaving one value with its
  // first spelling.
  EXPECT_EQ(reg.ValueNames(kKey), std::vector<std::string>{"FromAddr"});
}

TEST(MemoryRegistry, InjectedFailuresAndDeletedKey) {
  CMemoryRegistry reg;
  reg.PutDword(kKey, "A", 1);
  RegistryKeyPtr key;
  reg.FailOpen(kErrorAccessDenied);
  EXPECT_EQ(reg.OpenKey(kKey, kKeyQueryValue, &key), kErrorAccessDenied);
  reg.FailOpen(0);
  ASSERT_EQ(reg.OpenKey(kKey, kKeyQueryValue | kKeySetValue, &key), kErrorSuccess);
  // Set for "a" and met below through "A", since failures are found by folded name; the error
  // number must come back unchanged.
  reg.FailQuery("a", 1234);
  reg.FailSet("B", 1235);
  uint32_t v = 0;
  EXPECT_EQ(QueryDword(*key, "A", &v), 1234u);
  EXPECT_EQ(SetDword(*key, "b", 2), 1235u);
  reg.FailQuery("A", 0);
  EXPECT_EQ(QueryDword(*key, "A", &v), kErrorSuccess);
  // Deletes the parent while key is still open on the subkey, so both the removal of subkeys and
  // the later failure of the open key are tested.
  reg.DeleteKey("SOFTWARE\\Kovan Test");
  EXPECT_FALSE(reg.HasKey(kKey));
  EXPECT_NE(QueryDword(*key, "A", &v), kErrorSuccess);
  EXPECT_NE(SetDword(*key, "A", 3), kErrorSuccess);
}

TEST(MemoryRegistry, ParallelWritersKeepEveryValue) {
  CMemoryRegistry reg;
  reg.AddKey(kKey);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it; reg can be a reference because the
    // threads are joined before it is destroyed.
    threads.emplace_back([&reg, t] {
      RegistryKeyPtr key;
      // A thread that cannot open the key writes nothing, and the count below then falls short.
      if (reg.OpenKey(kKey, kKeySetValue, &key) != kErrorSuccess) return;
      for (int i = 0; i < 200; ++i) SetDword(*key, ("V" + std::to_string(t) + "_" + std::to_string(i)).c_str(), i);
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads with 200 distinct names each make 800; a lost write would lower the count.
  EXPECT_EQ(reg.ValueNames(kKey).size(), 800u);
  EXPECT_EQ(reg.GetDword(kKey, "v3_199"), 199u);
}

}  // namespace
}  // namespace kovan
