// Win32 error numbers as the portable core meets them. Failures travel as
// these numbers (never squashed into errno or exceptions), so the reports
// carry the platform's own number and text.
#pragma once

#include <cstdint>
#include <system_error>

namespace kovan {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;       // ERROR_INVALID_FUNCTION
inline constexpr uint32_t kErrorFileNotFound = 2;          // ERROR_FILE_NOT_FOUND
inline constexpr uint32_t kErrorAccessDenied = 5;          // ERROR_ACCESS_DENIED
inline constexpr uint32_t kErrorInvalidHandle = 6;         // ERROR_INVALID_HANDLE
inline constexpr uint32_t kErrorNotEnoughMemory = 8;       // ERROR_NOT_ENOUGH_MEMORY
inline constexpr uint32_t kErrorInvalidData = 13;          // ERROR_INVALID_DATA
inline constexpr uint32_t kErrorBadCommand = 22;           // ERROR_BAD_COMMAND: the device refused
inline constexpr uint32_t kErrorCrc = 23;                  // ERROR_CRC: an answer broke the vendor format
inline constexpr uint32_t kErrorGenFailure = 31;           // ERROR_GEN_FAILURE
inline constexpr uint32_t kErrorSharingViolation = 32;     // ERROR_SHARING_VIOLATION
inline constexpr uint32_t kErrorInvalidPassword = 86;      // ERROR_INVALID_PASSWORD
inline constexpr uint32_t kErrorInvalidParameter = 87;     // ERROR_INVALID_PARAMETER
inline constexpr uint32_t kErrorBrokenPipe = 109;          // ERROR_BROKEN_PIPE
inline constexpr uint32_t kErrorSemTimeout = 121;          // ERROR_SEM_TIMEOUT
inline constexpr uint32_t kErrorInsufficientBuffer = 122;  // ERROR_INSUFFICIENT_BUFFER
inline constexpr uint32_t kErrorPipeBusy = 231;            // ERROR_PIPE_BUSY
inline constexpr uint32_t kErrorNoData = 232;              // ERROR_NO_DATA
inline constexpr uint32_t kErrorMoreData = 234;            // ERROR_MORE_DATA
inline constexpr uint32_t kErrorMrMidNotFound = 317;       // ERROR_MR_MID_NOT_FOUND
inline constexpr uint32_t kErrorPipeConnected = 535;       // ERROR_PIPE_CONNECTED
inline constexpr uint32_t kErrorIoPending = 997;           // ERROR_IO_PENDING
inline constexpr uint32_t kErrorKeyDeleted = 1018;         // ERROR_KEY_DELETED
inline constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr uint32_t kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr uint32_t kErrorServiceNotActive = 1062;
inline constexpr uint32_t kErrorServiceExists = 1073;
inline constexpr uint32_t kErrorShutdownInProgress = 1115;
inline constexpr uint32_t kErrorIoDevice = 1117;      // ERROR_IO_DEVICE
inline constexpr uint32_t kErrorTimeout = 1460;       // ERROR_TIMEOUT
inline constexpr uint32_t kErrorInvalidState = 5023;  // ERROR_INVALID_STATE

// The Win32 error number for an error of the C++ library (a std::system_error
// from std::thread, say). The library's generic category holds errno values,
// which are not Win32 numbers (EAGAIN, 11, would read as ERROR_BAD_FORMAT):
// they are translated to the Win32 error of the same meaning. The system
// category holds the platform's own numbers: Win32 errors on Windows, passed
// on as they are; errno values elsewhere, translated too.
inline uint32_t Win32ErrorOf(const std::error_code& code) {
#ifdef _WIN32
  if (code.category() == std::system_category()) return static_cast<uint32_t>(code.value());
#endif
  if (!code) return kErrorSuccess;
  const std::error_condition errc = code.default_error_condition();
  if (errc == std::errc::resource_unavailable_try_again || errc == std::errc::not_enough_memory) {
    return kErrorNotEnoughMemory;  // what CreateThread gives when it has no room for a thread
  }
  if (errc == std::errc::invalid_argument) return kErrorInvalidParameter;
  if (errc == std::errc::permission_denied || errc == std::errc::operation_not_permitted) return kErrorAccessDenied;
  if (errc == std::errc::no_such_file_or_directory) return kErrorFileNotFound;
  if (errc == std::errc::broken_pipe) return kErrorBrokenPipe;
  if (errc == std::errc::timed_out) return kErrorTimeout;
  return kErrorGenFailure;
}

}  // namespace kovan
