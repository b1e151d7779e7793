// Owners of the Win32 handles the programs close by hand otherwise: a kernel
// HANDLE, a registry key, a service control manager handle, memory a call
// hands out to be given back with LocalFree, a certificate context. Each holder
// closes what it holds exactly once (when destroyed, reset or assigned
// over), moves but never copies, and treats every "no handle" value of its
// kind as empty. Used by one thread at a time, like the handle itself.
#pragma once

#include <windows.h>
// wincrypt.h builds on windows.h (which leaves it out when lean).
#include <wincrypt.h>

#include <utility>

namespace kovan {

template <typename Traits>
class CHolder {
 public:
  using Handle = typename Traits::Handle;

  CHolder() = default;
  explicit CHolder(Handle h) : m_h(h) {}
  ~CHolder() { Reset(); }
  CHolder(const CHolder&) = delete;
  CHolder& operator=(const CHolder&) = delete;
  CHolder(CHolder&& other) noexcept : m_h(other.Release()) {}
  CHolder& operator=(CHolder&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  Handle Get() const { return m_h; }
  explicit operator bool() const { return Traits::IsValid(m_h); }

  // Closes the handle held, if any, and takes h.
  void Reset(Handle h = Traits::Empty()) {
    if (Traits::IsValid(m_h)) Traits::Close(m_h);
    m_h = h;
  }
  // Gives the handle up without closing it.
  Handle Release() { return std::exchange(m_h, Traits::Empty()); }
  // Closes the handle held and returns the place for a call that hands out
  // a new one through a pointer (RegOpenKeyExA, OpenProcessToken).
  Handle* Put() {
    Reset();
    return &m_h;
  }

 private:
  Handle m_h = Traits::Empty();
};

struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() { return nullptr; }
  // CreateFileA and CreateNamedPipeA fail with INVALID_HANDLE_VALUE, the
  // others with null.
  static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { CloseHandle(h); }
};

struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle Empty() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { RegCloseKey(h); }
};

struct ServiceHandleTraits {
  using Handle = SC_HANDLE;
  static Handle Empty() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { CloseServiceHandle(h); }
};

// Memory that a call allocated for us with LocalAlloc (a parsed security
// descriptor, FORMAT_MESSAGE_ALLOCATE_BUFFER).
struct LocalMemoryTraits {
  using Handle = HLOCAL;
  static Handle Empty() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { LocalFree(h); }
};

// A certificate context (crypt32): what QueryContextAttributes hands out for
// SECPKG_ATTR_REMOTE_CERT_CONTEXT, CertCreateCertificateContext and the like.
struct CertContextTraits {
  using Handle = PCCERT_CONTEXT;
  static Handle Empty() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { CertFreeCertificateContext(h); }
};

using CHandleHolder = CHolder<KernelHandleTraits>;
using CLocalHolder = CHolder<LocalMemoryTraits>;
using CCertContextHolder = CHolder<CertContextTraits>;
using CKeyHolder = CHolder<RegistryKeyTraits>;
using CServiceHandleHolder = CHolder<ServiceHandleTraits>;

}  // namespace kovan
