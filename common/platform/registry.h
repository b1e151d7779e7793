// The registry as the service and the tray program see it: keys under
// HKEY_LOCAL_MACHINE, opened with an access mask, values read into a
// caller's buffer and written whole. Results are Win32 error numbers, with
// the Win32 meaning (0 success, ERROR_FILE_NOT_FOUND for a missing key or
// value, ERROR_MORE_DATA when the value does not fit the buffer, ...).
//
// Two implementations: CWin32Registry (common/win32/registry_win32.h) on the
// real registry, CMemoryRegistry (common/platform/registry_memory.h) in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/win_errors.h"

namespace kovan {

// Access rights of an open key (the Win32 values).
inline constexpr uint32_t kKeyQueryValue = 0x0001;  // KEY_QUERY_VALUE
inline constexpr uint32_t kKeySetValue = 0x0002;    // KEY_SET_VALUE

// Value types (the Win32 values).
inline constexpr uint32_t kRegNone = 0;   // REG_NONE
inline constexpr uint32_t kRegSz = 1;     // REG_SZ
inline constexpr uint32_t kRegDword = 4;  // REG_DWORD

// One open key. Destroying the object closes the key. An object is used by
// one thread at a time; different keys may be used from different threads.
class IRegistryKey {
 public:
  virtual ~IRegistryKey() = default;

  // Reads value `name` into `data`, which holds *length bytes (data may be
  // null with *length 0 to ask for the size). On success *length is the
  // number of bytes stored and, when type is not null, *type the value type.
  // When the value is longer than the buffer: ERROR_MORE_DATA, *length set
  // to the size needed, the buffer's contents undefined. A missing value:
  // ERROR_FILE_NOT_FOUND. Without KEY_QUERY_VALUE: ERROR_ACCESS_DENIED.
  // Strings come back as stored: they need not end with a NUL.
  virtual uint32_t QueryValue(const char* name, uint32_t* type, void* data, uint32_t* length) = 0;

  // Writes value `name` with `length` bytes of `data` (for REG_SZ the text
  // and its NUL). Without KEY_SET_VALUE: ERROR_ACCESS_DENIED.
  virtual uint32_t SetValue(const char* name, uint32_t type, const void* data, uint32_t length) = 0;
};

using RegistryKeyPtr = std::unique_ptr<IRegistryKey>;

// The local machine's registry (HKEY_LOCAL_MACHINE). Thread-safe.
class IRegistry {
 public:
  virtual ~IRegistry() = default;

  // Opens an existing subkey with the given access. On failure *key is left
  // as it was and the Win32 error returned (ERROR_FILE_NOT_FOUND when the key
  // does not exist).
  virtual uint32_t OpenKey(const char* subkey, uint32_t access, RegistryKeyPtr* key) = 0;

  // Opens the subkey, creating it (and its parents) when missing. *created
  // (when not null) tells whether it was created.
  virtual uint32_t CreateKey(const char* subkey, uint32_t access, RegistryKeyPtr* key, bool* created) = 0;
};

// Convenience forms of the two value calls.
// Reads a 32-bit value; a value of another length gives ERROR_INVALID_DATA
// and leaves *value untouched.
uint32_t QueryDword(IRegistryKey& key, const char* name, uint32_t* value);
uint32_t SetDword(IRegistryKey& key, const char* name, uint32_t value);
uint32_t SetString(IRegistryKey& key, const char* name, const std::string& text);  // REG_SZ, text + NUL

}  // namespace kovan
