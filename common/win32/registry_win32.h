// The registry interface on the real Win32 registry (HKEY_LOCAL_MACHINE).
#pragma once

#include "common/platform/registry.h"

namespace kovan {

class CWin32Registry : public IRegistry {
 public:
  uint32_t OpenKey(const char* subkey, uint32_t access, RegistryKeyPtr* key) override;
  uint32_t CreateKey(const char* subkey, uint32_t access, RegistryKeyPtr* key, bool* created) override;
};

}  // namespace kovan
