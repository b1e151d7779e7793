// Win32 error numbers as the portable core meets them. Failures travel as
// these numbers (never squashed into errno or exceptions), so the reports
// carry the platform's own number and text.
#pragma once

#include <cstdint>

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
inline constexpr uint32_t kErrorSharingViolation = 32;     // ERROR_SHARING_VIOLATION
inline constexpr uint32_t kErrorInvalidParameter = 87;     // ERROR_INVALID_PARAMETER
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

}  // namespace kovan
