// The real drive access: CreateFileA, DeviceIoControl and CloseHandle on
// \\.\PhysicalDriveN. The three system calls are reached through a table so
// that a test can watch exactly what the implementation hands to them.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "service/enclosure/drive_access.h"

namespace kovan {

struct Win32DriveApi {
  HANDLE(WINAPI* createFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  BOOL(WINAPI* deviceIoControl)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* closeHandle)(HANDLE);
  DWORD(WINAPI* getLastError)();
};

// The system's own functions.
const Win32DriveApi& SystemDriveApi();

class CWin32DriveAccess : public IDriveAccess {
 public:
  explicit CWin32DriveAccess(const Win32DriveApi& api = SystemDriveApi()) : api_(api) {}

  uint32_t Open(const char* path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags,
                DriveHandle* handle) override;
  uint32_t Control(DriveHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                   uint32_t* returned) override;
  void Close(DriveHandle handle) override;

 private:
  Win32DriveApi api_;
};

// The drive access of the running service: the real drives when scenarioPath
// is empty (no "Simulator" value), else the simulator following that
// scenario file.
std::unique_ptr<IDriveAccess> CreateServiceDriveAccess(const std::string& scenarioPath);

}  // namespace kovan
