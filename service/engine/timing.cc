#include "service/engine/timing.h"

namespace kovan {

void FinishPassTiming(PassTiming& t, uint32_t start, uint32_t now) {
  const uint32_t duration = now - start;
  if (duration > kSlowPass || t.dwEndTick > start) {
    // A slow pass (or a clock that went backwards) would spoil the estimate.
    t.dwDuration = 0;
    t.dwPeriod = 0;
    t.dwEndTick = 0;
    return;
  }
  t.dwDuration = duration;
  if (t.dwEndTick != 0) t.dwPeriod = now - t.dwEndTick;
  t.dwEndTick = now;
}

uint32_t ComputeNextWait(const PassTiming& t, uint32_t base, bool add, uint32_t now, uint32_t interval) {
  uint64_t w = base;
  if (t.dwEndTick != 0) {
    const uint32_t elapsed = now - t.dwEndTick;
    w = elapsed <= base ? base - elapsed : 0;
  }
  // A pass that was measured counts with its length, however short (a
  // fast pass takes 0 ms); only when none was kept is the allowance added.
  if (add) w += (t.dwEndTick != 0 && t.dwDuration < kSlowPass) ? t.dwDuration : kSlowPass;
  const uint64_t cap = uint64_t{interval} + 3000;
  return static_cast<uint32_t>(w < cap ? w : cap);
}

}  // namespace kovan
