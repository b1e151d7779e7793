// The tray program's recursive lock: the user-interface thread may take it
// again while it holds it (a refresh that selects a tree item runs the
// detail display, which locks once more), the link's worker blocks meanwhile.
#pragma once

#include <mutex>

namespace kovan::tray {

class CCriticalSection {
 public:
  CCriticalSection() = default;
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a CCriticalSection for one scope.
class CSingleLock {
 public:
  explicit CSingleLock(CCriticalSection& section) : section_(section) { section_.Lock(); }
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;
  ~CSingleLock() { section_.Unlock(); }

 private:
  CCriticalSection& section_;
};

}  // namespace kovan::tray
