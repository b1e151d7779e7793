// Service control manager numbers the portable host code works with; they
// are the platform's own values.
#pragma once

#include <cstdint>

#include "common/win_errors.h"

namespace kovan::scm {

inline constexpr uint32_t kWin32OwnProcess = 0x10;

inline constexpr uint32_t kStopped = 1;
inline constexpr uint32_t kStartPending = 2;
inline constexpr uint32_t kStopPending = 3;
inline constexpr uint32_t kRunning = 4;

inline constexpr uint32_t kAcceptStop = 0x1;
inline constexpr uint32_t kAcceptShutdown = 0x4;

inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kControlShutdown = 5;

}  // namespace kovan::scm
