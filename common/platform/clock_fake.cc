#include "common/platform/clock_fake.h"

#include <chrono>
#include <thread>

namespace kovan {

CFakeClock::CFakeClock(const LocalDateTime& start, uint32_t startTick)
    : startSeconds_(ToSeconds(start)), startTick_(startTick) {}

int64_t CFakeClock::DaysFromCivil(int year, int month, int day) {
  // Days since 1970-01-01 (H. Hinnant's algorithm).
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t CFakeClock::ToSeconds(const LocalDateTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

LocalDateTime CFakeClock::FromSeconds(int64_t s) {
  int64_t days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  const int64_t rest = s - days * 86400;
  LocalDateTime t;
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest % 3600 / 60);
  t.second = static_cast<int>(rest % 60);
  // 1970-01-01 was a Thursday.
  t.weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
  return t;
}

uint32_t CFakeClock::TickCount() { return static_cast<uint32_t>(startTick_ + elapsed_.load()); }

LocalDateTime CFakeClock::Now() { return FromSeconds(startSeconds_ + static_cast<int64_t>(elapsed_.load() / 1000)); }

void CFakeClock::Advance(uint64_t ms) { elapsed_.fetch_add(ms); }

void CFakeClock::AdvanceTo(const LocalDateTime& when) {
  const int64_t target = (ToSeconds(when) - startSeconds_) * 1000;
  uint64_t now = elapsed_.load();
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
  if (ready()) return true;
  if (autoAdvance_ && deadline <= autoLimit_) {
    uint64_t now = elapsed_.load();
    while (now < deadline && !elapsed_.compare_exchange_weak(now, deadline)) {
    }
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
    if (static_cast<uint32_t>(startTick_ + deadline) == tick) return true;
  }
  return false;
}

int CFakeClock::Blocked() {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(blocked_.size());
}

bool CFakeClock::WaitUntilBlocked(uint32_t tick, int realTimeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (IsBlockedUntil(tick)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace kovan
