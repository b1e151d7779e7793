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
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

  LocalDateTime Now() override {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    {
      // std::localtime shares one buffer per process on some runtimes.
      static std::mutex mutex;
      std::lock_guard<std::mutex> guard(mutex);
      const std::tm* p = std::localtime(&now);
      if (p != nullptr) tm = *p;
    }
    return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }

  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms,
               const std::function<bool()>& ready) override {
    return cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
  }
};

}  // namespace

IClock& SystemClock() {
  static CSystemClock clock;
  return clock;
}

}  // namespace kovan
