// Manual-reset events with a wait for any of several, over std::mutex and
// std::condition_variable, timed by an IClock. The monitor thread's request
// events (STOP, REFRESH, BUZZER_OFF, EVENT_SCHED_ACTVRPR) are of this kind.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>

#include "common/platform/clock.h"

namespace kovan {

inline constexpr uint32_t kWaitTimeout = 258;  // as WAIT_TIMEOUT
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

// A manual-reset event: once set it stays set, waking every waiter, until
// reset. Any thread may set, reset or wait.
class CManualResetEvent {
 public:
  explicit CManualResetEvent(bool initiallySet = false) : set_(initiallySet) {}
  CManualResetEvent(const CManualResetEvent&) = delete;
  CManualResetEvent& operator=(const CManualResetEvent&) = delete;

  // Return true on success (they cannot fail; the result keeps the shape of
  // SetEvent and ResetEvent for callers that report failures).
  bool Set();
  bool Reset();
  bool IsSet() const;

  // Waits until the event is set or ms of clock have passed; true when set.
  bool Wait(uint32_t ms, IClock& clock);

 private:
  friend uint32_t WaitForAny(std::span<CManualResetEvent* const>, uint32_t, IClock&);
  bool set_;
};

// Waits until one of events is set or ms of clock have passed. Returns the
// index of the lowest-numbered set event, kWaitTimeout when none was set in
// time, kWaitFailed when events is empty or holds a null pointer.
uint32_t WaitForAny(std::span<CManualResetEvent* const> events, uint32_t ms, IClock& clock);

}  // namespace kovan
