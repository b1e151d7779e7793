/*
 * Opens or creates keys under HKEY_LOCAL_MACHINE and hands each back as an object that owns the
 * handle. Values are then read and written through that object. Errors come back as plain Win32
 * numbers, and the caller's key pointer is set only on success.
 */
#include "common/win32/registry_win32.h"

#include <windows.h>

#include "common/win32/handles.h"

namespace kovan {
namespace {

// Owns one open HKEY.
class CWin32Key : public IRegistryKey {
 public:
  explicit CWin32Key(HKEY key) : key_(key) {}

  uint32_t QueryValue(const char* name, uint32_t* type, void* data, uint32_t* length) override {
    if (length == nullptr) return ERROR_INVALID_PARAMETER;
    DWORD t = 0;
    DWORD n = *length;
    const LONG error = RegQueryValueExA(key_.Get(), name, nullptr, &t, static_cast<BYTE*>(data), &n);
    // ERROR_MORE_DATA also hands the length back, which tells the caller how much room the value
    // needs; other errors leave *length as it was.
    if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) *length = n;
    if (error == ERROR_SUCCESS && type != nullptr) *type = t;
    return static_cast<uint32_t>(error);
  }

  uint32_t SetValue(const char* name, uint32_t type, const void* data, uint32_t length) override {
    // length is in bytes and, for text types, has to count the terminating NUL: 5 for "abcd".
    return static_cast<uint32_t>(RegSetValueExA(key_.Get(), name, 0, type, static_cast<const BYTE*>(data), length));
  }

 private:
  CKeyHolder key_;
};

}  // namespace

uint32_t CWin32Registry::OpenKey(const char* subkey, uint32_t access, RegistryKeyPtr* key) {
  HKEY h = nullptr;
  const LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, access, &h);
  if (error != ERROR_SUCCESS) return static_cast<uint32_t>(error);
  *key = std::make_unique<CWin32Key>(h);
  return ERROR_SUCCESS;
}

uint32_t CWin32Registry::CreateKey(const char* subkey, uint32_t access, RegistryKeyPtr* key, bool* created) {
  HKEY h = nullptr;
  DWORD disposition = 0;
  const LONG error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                                     &h, &disposition);
  if (error != ERROR_SUCCESS) return static_cast<uint32_t>(error);
  if (created != nullptr) *created = disposition == REG_CREATED_NEW_KEY;
  *key = std::make_unique<CWin32Key>(h);
  return ERROR_SUCCESS;
}

}  // namespace kovan
