// A registry kept in memory: the registry of the portable tests and of any
// tool that runs without Windows. Key paths and value names compare without
// regard to ASCII case, as in the Win32 registry. Thread-safe; open keys
// stay usable from other threads while the registry is changed directly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/registry.h"

namespace kovan {

struct RegistryValue {
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
};

class CMemoryRegistry : public IRegistry {
 public:
  CMemoryRegistry();
  ~CMemoryRegistry() override;

  uint32_t OpenKey(const char* subkey, uint32_t access, RegistryKeyPtr* key) override;
  uint32_t CreateKey(const char* subkey, uint32_t access, RegistryKeyPtr* key, bool* created) override;

  // Direct set-up and inspection, without access checks or injected failures.
  // Putting a value creates its key.
  bool HasKey(const std::string& subkey) const;
  void AddKey(const std::string& subkey);
  void DeleteKey(const std::string& subkey);  // the key, its values and its subkeys
  void PutValue(const std::string& subkey, const std::string& name, uint32_t type, std::vector<uint8_t> data);
  void PutDword(const std::string& subkey, const std::string& name, uint32_t value);
  // REG_SZ with the text and, when withNul, a NUL after it.
  void PutString(const std::string& subkey, const std::string& name, const std::string& text, bool withNul = true);
  void DeleteValue(const std::string& subkey, const std::string& name);
  std::optional<RegistryValue> GetValue(const std::string& subkey, const std::string& name) const;
  std::optional<uint32_t> GetDword(const std::string& subkey, const std::string& name) const;
  // The stored bytes up to the first NUL.
  std::optional<std::string> GetString(const std::string& subkey, const std::string& name) const;
  // Value names of a key, in their stored spelling, sorted without case.
  std::vector<std::string> ValueNames(const std::string& subkey) const;

  // Failures on demand: from now on, OpenKey/CreateKey (any key) fail with
  // `error`, or QueryValue/SetValue of the value `name` (any key) fail with
  // `error`. An error of 0 removes the failure.
  void FailOpen(uint32_t error);
  void FailQuery(const std::string& name, uint32_t error);
  void FailSet(const std::string& name, uint32_t error);

  // Number of successful SetValue calls through open keys so far.
  unsigned SetCount() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kovan
