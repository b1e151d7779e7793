/*
 * Keeps a registry as a map from folded key path to values, each held under its folded name beside
 * its first spelling. The registry object and the keys it opens share one State through a
 * shared_ptr, and its mutex guards the stored data and the injected failures. An open key holds
 * only its path and looks it up again on each call, so it notices when the key has been deleted.
 * The direct calls work on the same State but pass by the access mask and the failures.
 */
#include "common/platform/registry_memory.h"

#include <algorithm>
#include <cstring>

#include "common/win_errors.h"

namespace kovan {
namespace {

// Lowers only A to Z, byte by byte and independent of the locale; other bytes, such as those of
// UTF-8 letters, stay distinct by case.
std::string Fold(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A key path in its folded form: no leading or trailing separators.
std::string KeyPath(const std::string& subkey) {
  // Trimming both ends makes "\Software\Kovan\" and "software\kovan" the same map key. A path of
  // separators alone becomes empty.
  std::string path = Fold(subkey);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  size_t start = 0;
  while (start < path.size() && path[start] == '\\') ++start;
  return path.substr(start);
}

}  // namespace

// Shared by the registry and its open keys, so a key stays usable after the registry object is
// gone. Hold mutex for any access to the other members.
struct CMemoryRegistry::State {
  struct NamedValue {
    std::string name;  // spelling of the first store
    RegistryValue value;
  };
  struct Key {
    std::map<std::string, NamedValue> values;  // by folded name
  };

  mutable std::mutex mutex;
  std::map<std::string, Key> keys;  // by folded path
  uint32_t openError = 0;
  std::map<std::string, uint32_t> queryErrors;  // by folded value name
  std::map<std::string, uint32_t> setErrors;
  unsigned setCount = 0;

  // Creates the key and every parent; true when the key itself was new.
  bool AddLocked(const std::string& path) {
    bool created = false;
    // For "a\b" the first round finds the separator at 1 and adds "a"; the second starts at 2,
    // finds none, adds "a\b" and ends the loop. An empty path adds nothing and returns false.
    for (size_t pos = 0;; ++pos) {
      pos = path.find('\\', pos);
      const std::string prefix = pos == std::string::npos ? path : path.substr(0, pos);
      if (!prefix.empty()) {
        // emplace leaves an existing key alone, so its values survive when it is created again or
        // gains a subkey.
        const bool inserted = keys.emplace(prefix, Key{}).second;
        if (prefix == path) created = inserted;
      }
      if (pos == std::string::npos) break;
    }
    return created;
  }
};

namespace {

// An open key is a path and an access mask, with no pointer into the map, so deleting the key
// cannot leave it dangling. If the path is created again, the same object works on the new key.
class CMemoryKey : public IRegistryKey {
 public:
  CMemoryKey(std::shared_ptr<CMemoryRegistry::State> state, std::string path, uint32_t access)
      : state_(std::move(state)), path_(std::move(path)), access_(access) {}

  uint32_t QueryValue(const char* name, uint32_t* type, void* data, uint32_t* length) override {
    if (length == nullptr || (data == nullptr && *length != 0)) return kErrorInvalidParameter;
    if ((access_ & kKeyQueryValue) == 0) return kErrorAccessDenied;
    const std::string folded = Fold(name ? name : "");
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Comes before the lookups, so an injected error is returned even when the value or the key
    // does not exist. The access check still goes first. SetValue keeps the same order.
    if (auto f = state_->queryErrors.find(folded); f != state_->queryErrors.end()) return f->second;
    auto k = state_->keys.find(path_);
    if (k == state_->keys.end()) return kErrorKeyDeleted;
    auto v = k->second.values.find(folded);
    if (v == k->second.values.end()) return kErrorFileNotFound;
    const RegistryValue& value = v->second.value;
    const auto size = static_cast<uint32_t>(value.data.size());
    // Set before the size check, so the caller learns the type even when the buffer is too small.
    if (type != nullptr) *type = value.type;
    // Must precede the size comparison: *length is 0 here, and any value that is not empty would
    // otherwise give kErrorMoreData instead of its size.
    if (data == nullptr) {
      *length = size;
      return kErrorSuccess;
    }
    if (size > *length) {
      *length = size;
      return kErrorMoreData;
    }
    // An empty vector's data() may be null, which memcpy does not allow even for 0 bytes.
    if (size != 0) std::memcpy(data, value.data.data(), size);
    *length = size;
    return kErrorSuccess;
  }

  uint32_t SetValue(const char* name, uint32_t type, const void* data, uint32_t length) override {
    if (data == nullptr && length != 0) return kErrorInvalidParameter;
    if ((access_ & kKeySetValue) == 0) return kErrorAccessDenied;
    const std::string spelled = name ? name : "";
    const std::string folded = Fold(spelled);
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (auto f = state_->setErrors.find(folded); f != state_->setErrors.end()) return f->second;
    auto k = state_->keys.find(path_);
    if (k == state_->keys.end()) return kErrorKeyDeleted;
    auto& slot = k->second.values[folded];
    // A new slot has no name yet and takes this spelling; later stores keep it. Deleting the value
    // drops the slot, so the next store chooses the spelling anew.
    if (slot.name.empty()) slot.name = spelled;
    slot.value.type = type;
    const auto* bytes = static_cast<const uint8_t*>(data);
    slot.value.data.assign(bytes, bytes + length);
    ++state_->setCount;
    return kErrorSuccess;
  }

 private:
  std::shared_ptr<CMemoryRegistry::State> state_;
  std::string path_;
  uint32_t access_;
};

}  // namespace

CMemoryRegistry::CMemoryRegistry() : state_(std::make_shared<State>()) {}
CMemoryRegistry::~CMemoryRegistry() = default;

uint32_t CMemoryRegistry::OpenKey(const char* subkey, uint32_t access, RegistryKeyPtr* key) {
  if (subkey == nullptr || key == nullptr) return kErrorInvalidParameter;
  const std::string path = KeyPath(subkey);
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->openError != 0) return state_->openError;
  if (state_->keys.find(path) == state_->keys.end()) return kErrorFileNotFound;
  *key = std::make_unique<CMemoryKey>(state_, path, access);
  return kErrorSuccess;
}

uint32_t CMemoryRegistry::CreateKey(const char* subkey, uint32_t access, RegistryKeyPtr* key, bool* created) {
  if (subkey == nullptr || key == nullptr) return kErrorInvalidParameter;
  const std::string path = KeyPath(subkey);
  // A subkey such as "\" is empty once trimmed and names no key that could be created.
  if (path.empty()) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Checked before AddLocked, so a CreateKey made to fail leaves no key or parent behind.
  if (state_->openError != 0) return state_->openError;
  const bool isNew = state_->AddLocked(path);
  if (created != nullptr) *created = isNew;
  *key = std::make_unique<CMemoryKey>(state_, path, access);
  return kErrorSuccess;
}

bool CMemoryRegistry::HasKey(const std::string& subkey) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->keys.count(KeyPath(subkey)) != 0;
}

void CMemoryRegistry::AddKey(const std::string& subkey) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->AddLocked(KeyPath(subkey));
}

void CMemoryRegistry::DeleteKey(const std::string& subkey) {
  const std::string path = KeyPath(subkey);
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (auto it = state_->keys.begin(); it != state_->keys.end();) {
    const std::string& p = it->first;
    // The separator after the prefix must match too: deleting "a\b" takes "a\b\c" but leaves
    // "a\bc". The size test keeps the index within p.
    const bool under =
        p == path || (p.size() > path.size() && p.compare(0, path.size(), path) == 0 && p[path.size()] == '\\');
    // erase returns the next element, since the iterator to the erased one is no longer valid.
    it = under ? state_->keys.erase(it) : std::next(it);
  }
}

void CMemoryRegistry::PutValue(const std::string& subkey, const std::string& name, uint32_t type,
                               std::vector<uint8_t> data) {
  const std::string path = KeyPath(subkey);
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Needed before the operator[] below, which would add the key itself but none of its parents.
  state_->AddLocked(path);
  auto& slot = state_->keys[path].values[Fold(name)];
  if (slot.name.empty()) slot.name = name;
  slot.value.type = type;
  slot.value.data = std::move(data);
}

void CMemoryRegistry::PutDword(const std::string& subkey, const std::string& name, uint32_t value) {
  // PutValue takes the mutex itself, so this function must not hold it; PutString relies on the
  // same.
  PutValue(subkey, name, kRegDword,
           {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)});
}

void CMemoryRegistry::PutString(const std::string& subkey, const std::string& name, const std::string& text,
                                bool withNul) {
  std::vector<uint8_t> data(text.begin(), text.end());
  if (withNul) data.push_back(0);
  PutValue(subkey, name, kRegSz, std::move(data));
}

void CMemoryRegistry::DeleteValue(const std::string& subkey, const std::string& name) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto k = state_->keys.find(KeyPath(subkey));
  if (k != state_->keys.end()) k->second.values.erase(Fold(name));
}

std::optional<RegistryValue> CMemoryRegistry::GetValue(const std::string& subkey, const std::string& name) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto k = state_->keys.find(KeyPath(subkey));
  if (k == state_->keys.end()) return std::nullopt;
  auto v = k->second.values.find(Fold(name));
  if (v == k->second.values.end()) return std::nullopt;
  return v->second.value;
}

std::optional<uint32_t> CMemoryRegistry::GetDword(const std::string& subkey, const std::string& name) const {
  // GetValue locks and returns a copy, so the bytes can be examined here without the mutex.
  auto v = GetValue(subkey, name);
  if (!v || v->data.size() != 4) return std::nullopt;
  return uint32_t{v->data[0]} | (uint32_t{v->data[1]} << 8) | (uint32_t{v->data[2]} << 16) |
         (uint32_t{v->data[3]} << 24);
}

std::optional<std::string> CMemoryRegistry::GetString(const std::string& subkey, const std::string& name) const {
  auto v = GetValue(subkey, name);
  if (!v) return std::nullopt;
  // Without a NUL, find returns the end and the whole value becomes the text.
  const auto end = std::find(v->data.begin(), v->data.end(), uint8_t{0});
  return std::string(v->data.begin(), end);
}

std::vector<std::string> CMemoryRegistry::ValueNames(const std::string& subkey) const {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto k = state_->keys.find(KeyPath(subkey));
  if (k == state_->keys.end()) return names;
  // Walks the map in the order of the folded names but hands out the stored spelling.
  for (const auto& [folded, named] : k->second.values) names.push_back(named.name);
  return names;
}

void CMemoryRegistry::FailOpen(uint32_t error) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->openError = error;
}

void CMemoryRegistry::FailQuery(const std::string& name, uint32_t error) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Removes the entry instead of storing 0: QueryValue returns whatever entry it finds, so a
  // stored 0 would report success without filling the buffer. FailSet does the same for SetValue.
  if (error == 0) {
    state_->queryErrors.erase(Fold(name));
  } else {
    state_->queryErrors[Fold(name)] = error;
  }
}

void CMemoryRegistry::FailSet(const std::string& name, uint32_t error) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (error == 0) {
    state_->setErrors.erase(Fold(name));
  } else {
    state_->setErrors[Fold(name)] = error;
  }
}

unsigned CMemoryRegistry::SetCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->setCount;
}

}  // namespace kovan
