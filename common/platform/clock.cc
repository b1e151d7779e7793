/*
 * Implements IClock with the standard library: ticks come from the steady clock, local time from
 * std::time through LocalDateTimeAt.
 */
#include "common/platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace kovan {
namespace {

class CSystemClock : public IClock {
 public:
  uint32_t TickCount() override {
    using namespace std::chrono;
    // Cutting to 32 bits makes the count wrap after about 49.7 days.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

  LocalDateTime Now() override { return LocalDateTimeAt(static_cast<int64_t>(std::time(nullptr))); }

  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms,
               const std::function<bool()>& ready) override {
    // The predicate form goes back to waiting after a spurious wakeup.
    return cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
  }
};

}  // namespace

IClock& SystemClock() {
  static CSystemClock clock;
  return clock;
}

}  // namespace kovan
