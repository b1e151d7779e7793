/*
 * Keeps fake time as one atomic count of elapsed milliseconds, from which both the ticks and the
 * local time are derived. Sleep and WaitFor turn their duration into a deadline on that count.
 * With auto advance on and the deadline within the limit, they move the count there themselves;
 * otherwise they enter the deadline in blocked_ and poll until another thread has moved the time.
 * IsBlockedUntil and Blocked read the same entries under mutex_.
 */
#include "common/platform/clock_fake.h"

#include <chrono>
#include <thread>

namespace kovan::testing {

CFakeClock::CFakeClock(const LocalDateTime& start, uint32_t startTick)
    : startSeconds_(SecondsFromCivil(start)), startTick_(startTick) {}

uint32_t CFakeClock::TickCount() { return static_cast<uint32_t>(startTick_ + elapsed_.load()); }

LocalDateTime CFakeClock::Now() {
  return CivilFromSeconds(startSeconds_ + static_cast<int64_t>(elapsed_.load() / 1000));
}

void CFakeClock::Advance(uint64_t ms) { elapsed_.fetch_add(ms); }

void CFakeClock::AdvanceTo(const LocalDateTime& when) {
  const int64_t target = (SecondsFromCivil(when) - startSeconds_) * 1000;
  uint64_t now = elapsed_.load();
  // A failed exchange reloads now, so if another thread has already gone past the target the loop
  // ends and time does not run back. Testing target > 0 first keeps a negative value out of the
  // unsigned cast.
  while (target > 0 && static_cast<uint64_t>(target) > now &&
         !elapsed_.compare_exchange_weak(now, static_cast<uint64_t>(target))) {
  }
}

void CFakeClock::Register(uint64_t deadline) {
  std::lock_guard<std::mutex> guard(mutex_);
  blocked_.emplace(deadline, 0);
}

void CFakeClock::Unregister(uint64_t deadline) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = blocked_.find(deadline);
  // Erases by iterator to remove one entry only; other threads may be blocked on the same
  // deadline.
  if (it != blocked_.end()) blocked_.erase(it);
}

void CFakeClock::Sleep(uint32_t ms) {
  const uint64_t deadline = Deadline(ms);
  if (autoAdvance_ && deadline <= autoLimit_) {
    uint64_t now = elapsed_.load();
    while (now < deadline && !elapsed_.compare_exchange_weak(now, deadline)) {
    }
    return;
  }
  Register(deadline);
  while (elapsed_.load() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Unregister(deadline);
}

bool CFakeClock::WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms,
                         const std::function<bool()>& ready) {
  const uint64_t deadline = Deadline(ms);
  // A condition that already holds costs no fake time.
  if (ready()) return true;
  if (autoAdvance_ && deadline <= autoLimit_) {
    uint64_t now = elapsed_.load();
    while (now < deadline && !elapsed_.compare_exchange_weak(now, deadline)) {
    }
    // The lock is not released on this path, unlike in the polling loop below.
    return ready();
  }
  Register(deadline);
  // Polls in short real-time steps: the fake time moves from another thread
  // without notifying anyone.
  while (!ready() && elapsed_.load() < deadline) cv.wait_for(lock, std::chrono::milliseconds(1));
  Unregister(deadline);
  return ready();
}

bool CFakeClock::IsBlockedUntil(uint32_t tick) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& [deadline, unused] : blocked_) {
    // Entries hold elapsed time, so the start tick is added and the sum cut to 32 bits, as in
    // TickCount, to match across a wrap.
    if (static_cast<uint32_t>(startTick_ + deadline) == tick) return true;
  }
  return false;
}

int CFakeClock::Blocked() {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(blocked_.size());
}

bool CFakeClock::WaitUntilBlocked(uint32_t tick, int realTimeoutMs) {
  // Measured in real time, because the fake clock may be standing still.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (IsBlockedUntil(tick)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace kovan::testing
