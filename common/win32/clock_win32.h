// The machine's clock through the Win32 calls the service has always used:
// GetTickCount for ticks, GetLocalTime for the calendar (GetSystemTime beside
// it for the offset from UTC), Sleep.
#pragma once

#include "common/platform/clock.h"

namespace kovan {

class CWin32Clock : public IClock {
 public:
  uint32_t TickCount() override;
  LocalDateTime Now() override;
  void Sleep(uint32_t ms) override;
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms,
               const std::function<bool()>& ready) override;
};

// One clock for the whole process.
CWin32Clock& Win32Clock();

}  // namespace kovan
