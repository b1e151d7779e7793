// A clock for tests: its time moves only when told to, so a test can run a
// week of schedule, or place a request 500 ms after a pass, exactly.
//
// Two ways to let time pass:
//   Advance(ms)   the test moves the time; blocked sleepers and waiters whose
//                 time has come wake up.
//   auto advance  every Sleep or timed wait that would block moves the time
//                 itself to its own deadline and returns at once. Meant for a
//                 single thread that uses the clock (the schedule thread).
//
// The test can see which deadlines threads are blocked on (IsBlockedUntil),
// so it waits for a thread to settle instead of guessing with real time.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "common/platform/clock.h"

namespace kovan::testing {

class CFakeClock : public IClock {
 public:
  // Starts at the given local time (weekday derived from the date) with the
  // given tick count. Its local time is UTC (offset 0).
  explicit CFakeClock(const LocalDateTime& start = {2026, 1, 5, 1, 0, 0, 0}, uint32_t startTick = 100000);

  uint32_t TickCount() override;
  LocalDateTime Now() override;
  void Sleep(uint32_t ms) override;
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms,
               const std::function<bool()>& ready) override;

  // Moves the clock forward.
  void Advance(uint64_t ms);
  // Moves the clock to a later local time (same calendar arithmetic as Now).
  void AdvanceTo(const LocalDateTime& when);
  void SetAutoAdvance(bool on) { autoAdvance_ = on; }
  // Auto advance stops short of this elapsed time: a wait whose deadline lies
  // beyond it blocks as without auto advance (so a test can end a run).
  void SetAutoAdvanceLimit(uint64_t elapsedMs) { autoLimit_ = elapsedMs; }

  // Elapsed milliseconds since construction.
  uint64_t Elapsed() const { return elapsed_.load(); }

  // True while some thread is blocked in Sleep or WaitFor with its deadline at
  // exactly this tick count.
  bool IsBlockedUntil(uint32_t tick);
  // Polls (real time, generous deadline) until IsBlockedUntil(tick).
  bool WaitUntilBlocked(uint32_t tick, int realTimeoutMs = 60000);
  // Number of threads blocked in the clock right now.
  int Blocked();

 private:
  uint64_t Deadline(uint32_t ms) const { return elapsed_.load() + ms; }
  void Register(uint64_t deadline);
  void Unregister(uint64_t deadline);

  const int64_t startSeconds_;
  const uint32_t startTick_;
  std::atomic<uint64_t> elapsed_{0};
  std::atomic<bool> autoAdvance_{false};
  std::atomic<uint64_t> autoLimit_{UINT64_MAX};
  std::mutex mutex_;  // guards blocked_
  std::multimap<uint64_t, int> blocked_;
};

}  // namespace kovan::testing
