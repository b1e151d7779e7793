/*
 * Carries out drive requests through the Win32 calls in api_ and returns 0 for success or a Win32
 * error number. A successful Open yields the handle that Control uses and that the caller must
 * pass to Close; a failed Open leaves *handle unchanged. CreateServiceDriveAccess passes on a
 * factory, so the choice between real and simulated drives is made in CreateDriveAccess.
 */
#include "service/enclosure/win32/drive_access_win32.h"

#include "service/enclosure/scenario_watcher.h"

namespace kovan {

const Win32DriveApi& SystemDriveApi() {
  static const Win32DriveApi api = {::CreateFileA, ::DeviceIoControl, ::CloseHandle, ::GetLastError};
  return api;
}

uint32_t CWin32DriveAccess::Open(const char* path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags,
                                 DriveHandle* handle) {
  HANDLE h = api_.createFileA(path, access, share, nullptr, creation, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = api_.getLastError();
    // Zero means success to the caller, so a failed call whose last error is 0 is returned as
    // ERROR_GEN_FAILURE.
    return error != 0 ? error : ERROR_GEN_FAILURE;
  }
  *handle = h;
  return 0;
}

uint32_t CWin32DriveAccess::Control(DriveHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                                    uint32_t outSize, uint32_t* returned) {
  DWORD bytes = 0;
  // DeviceIoControl takes a non-const input pointer but does not write it.
  const BOOL ok = api_.deviceIoControl(static_cast<HANDLE>(handle), code, const_cast<void*>(in), inSize, out, outSize,
                                       &bytes, nullptr);
  // The byte count is passed on before the result is checked, so the caller gets it for failed
  // calls too.
  if (returned != nullptr) *returned = bytes;
  if (ok) return 0;
  const DWORD error = api_.getLastError();
  return error != 0 ? error : ERROR_GEN_FAILURE;
}

void CWin32DriveAccess::Close(DriveHandle handle) { api_.closeHandle(static_cast<HANDLE>(handle)); }

std::unique_ptr<IDriveAccess> CreateServiceDriveAccess(const std::string& scenarioPath) {
  return CreateDriveAccess(scenarioPath, [] { return std::make_unique<CWin32DriveAccess>(); });
}

}  // namespace kovan
