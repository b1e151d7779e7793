/*
 * Checks the handle holders against Windows itself rather than against their own state. The
 * kernel, registry and service manager tests keep a raw copy of the handle, let the holder close
 * it, then use the copy in a call that must fail. Such a check has to follow the close directly,
 * since Windows may give a freed handle value to the next object opened.
 */
#include "common/win32/handles.h"

#include <gtest/gtest.h>

#include <utility>

namespace kovan {
namespace {

// GetHandleInformation fails for a handle that is closed, so this needs no access right or signal
// state.
bool IsOpen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != FALSE;
}

TEST(HandleHolder, ClosesOnceAndHandsOver) {
  HANDLE raw = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    CHandleHolder a(raw);
    EXPECT_TRUE(a);
    // The move leaves a empty, so of the two destructors at the end of the block only b's closes
    // raw.
    CHandleHolder b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), raw);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));

  // Release gives the handle up; Reset and Put close the one held.
  CHandleHolder c(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  HANDLE kept = c.Release();
  EXPECT_FALSE(c);
  EXPECT_TRUE(IsOpen(kept));
  // c is empty here, so Reset closes nothing and just takes kept back; the close checked below is
  // Put's.
  c.Reset(kept);
  HANDLE* slot = c.Put();
  EXPECT_FALSE(IsOpen(kept));
  EXPECT_EQ(*slot, nullptr);
}

TEST(HandleHolder, BothFailureValuesAreEmpty) {
  // Get still returns the failure value unchanged; only the bool test, and with it the destructor,
  // treats it as nothing to close.
  CHandleHolder file(CreateFileA("Z:\\no such folder\\none", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_EQ(file.Get(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(file);
  CHandleHolder none;
  EXPECT_FALSE(none);
}

TEST(KeyHolder, ClosesTheKey) {
  CKeyHolder key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, key.Put()), ERROR_SUCCESS);
  ASSERT_TRUE(key);
  const HKEY raw = key.Get();
  DWORD count = 0;
  EXPECT_EQ(RegQueryInfoKeyA(raw, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  key.Reset();
  EXPECT_FALSE(key);
  EXPECT_NE(RegQueryInfoKeyA(raw, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
}

TEST(ServiceHandleHolder, ClosesTheManager) {
  CServiceHandleHolder manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  ASSERT_TRUE(manager);
  const SC_HANDLE raw = manager.Get();
  manager.Reset();
  EXPECT_FALSE(manager);
  // A closed manager handle is refused.
  EXPECT_EQ(OpenServiceA(raw, "no such service", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(LocalHolder, HoldsWhatACallAllocatedAndGivesItUpOnce) {
  CLocalHolder text;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
  // hence the cast of Put's result.
  ASSERT_NE(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<char*>(text.Put()), 0, nullptr),
            0u);
  ASSERT_TRUE(text);
  EXPECT_NE(static_cast<const char*>(text.Get())[0], '\0');
  // Released, the memory is still ours to free: LocalFree succeeds (null).
  EXPECT_EQ(LocalFree(text.Release()), nullptr);
  EXPECT_FALSE(text);
}

}  // namespace
}  // namespace kovan
