#include "common/platform/sync.h"

namespace kovan {
namespace {

// One lock and one condition for every event of the process: the service
// has a handful of events and few waiters, and a single condition makes a
// wait for any of them simple and free of lost wake-ups.
std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

std::condition_variable& Condition() {
  static std::condition_variable cv;
  return cv;
}

}  // namespace

bool CManualResetEvent::Set() {
  {
    std::lock_guard<std::mutex> guard(Mutex());
    set_ = true;
  }
  Condition().notify_all();
  return true;
}

bool CManualResetEvent::Reset() {
  std::lock_guard<std::mutex> guard(Mutex());
  set_ = false;
  return true;
}

bool CManualResetEvent::IsSet() const {
  std::lock_guard<std::mutex> guard(Mutex());
  return set_;
}

bool CManualResetEvent::Wait(uint32_t ms, IClock& clock) {
  CManualResetEvent* self = this;
  return WaitForAny(std::span<CManualResetEvent* const>(&self, 1), ms, clock) == 0;
}

uint32_t WaitForAny(std::span<CManualResetEvent* const> events, uint32_t ms, IClock& clock) {
  if (events.empty()) return kWaitFailed;
  for (CManualResetEvent* e : events) {
    if (e == nullptr) return kWaitFailed;
  }
  std::unique_lock<std::mutex> lock(Mutex());
  auto first = [&]() -> uint32_t {
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i]->set_) return static_cast<uint32_t>(i);
    }
    return kWaitTimeout;
  };
  if (first() == kWaitTimeout && ms != 0) {
    clock.WaitFor(Condition(), lock, ms, [&] { return first() != kWaitTimeout; });
  }
  return first();
}

}  // namespace kovan
