// The timing of the monitoring passes and the wait until the next one.
#pragma once

#include <cstdint>

namespace kovan {

inline constexpr uint32_t kRefreshDelay = 3000;  // a refresh runs the pass 3000 ms after the last one
inline constexpr uint32_t kSlowPass = 3000;      // longer passes are not counted
inline constexpr uint32_t kNextMargin = 100;     // added to Next for the client

struct PassTiming {
  uint32_t dwDuration = 0;   // length of the last pass, ms
  uint32_t dwPeriod = 3000;  // between the ends of the last two passes, ms
  uint32_t dwEndTick = 0;    // tick count at the end of the last pass, 0 = none kept
};

// Step 9 of the monitoring pass: start and now are tick counts.
void FinishPassTiming(PassTiming& timing, uint32_t start, uint32_t now);

// The wait from now until base ms after the end of the last pass (base itself
// when no end is kept), plus the expected length of a pass when add is set,
// never more than interval + 3000.
uint32_t ComputeNextWait(const PassTiming& timing, uint32_t base, bool add, uint32_t now, uint32_t interval);

}  // namespace kovan
