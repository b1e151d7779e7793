// The one door from the enclosure code to the physical drives: open a drive,
// issue one pass-through call on it, close it. The three calls keep the
// meaning of CreateFileA, DeviceIoControl and CloseHandle, and failures are
// Win32 error numbers, so the channel above behaves the same whether the
// drives are real (win32/drive_access_win32.h) or simulated (simulator.h).
#pragma once

#include <cstdint>

namespace kovan {

// An open drive; meaningful only to the implementation that returned it.
using DriveHandle = void*;

class IDriveAccess {
 public:
  virtual ~IDriveAccess() = default;

  // CreateFileA(path, access, share, no security attributes, creation, flags,
  // no template). Returns 0 and stores the handle, or returns the Win32 error
  // (what GetLastError would give) and leaves *handle untouched.
  virtual uint32_t Open(const char* path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags,
                        DriveHandle* handle) = 0;

  // DeviceIoControl(handle, code, in, inSize, out, outSize, returned, no
  // OVERLAPPED), synchronous. Returns 0 on success, else the Win32 error. As
  // with the system call, the output buffer may have been written on failure
  // too (the driver status of a refused SMART command), and *returned holds
  // the byte count the call reported.
  virtual uint32_t Control(DriveHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                           uint32_t outSize, uint32_t* returned) = 0;

  // CloseHandle(handle). A handle is closed exactly once.
  virtual void Close(DriveHandle handle) = 0;
};

// Holds one open drive and closes it exactly once, through the access that
// opened it (when destroyed or reset), in the manner of common/win32/handles.h.
class CDriveHolder {
 public:
  explicit CDriveHolder(IDriveAccess& drives) : m_drives(drives) {}
  ~CDriveHolder() { Reset(); }
  CDriveHolder(const CDriveHolder&) = delete;
  CDriveHolder& operator=(const CDriveHolder&) = delete;

  DriveHandle Get() const { return m_h; }
  explicit operator bool() const { return m_h != nullptr; }
  // Closes the drive held, if any, and takes h.
  void Reset(DriveHandle h = nullptr) {
    if (m_h != nullptr) m_drives.Close(m_h);
    m_h = h;
  }

 private:
  IDriveAccess& m_drives;
  DriveHandle m_h = nullptr;
};

}  // namespace kovan
