#include "service/mail/mail_platform.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

namespace kovan {
namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

long SecondsOf(const std::tm& tm) {
  return DaysFromCivil(tm.tm_year + 1900L, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)) *
             86400L +
         tm.tm_hour * 3600L + tm.tm_min * 60L + tm.tm_sec;
}

}  // namespace

std::string CEnglishMailStrings::Load(uint32_t stringId, size_t maxChars) {
  std::string text;
  if (stringId == IDS_MAIL_SUBJECT) text = "[TORVENIX NAVLIX Notification]";
  if (stringId == IDS_MAIL_HEADING) text = "The following error occrred.\r\n";
  if (text.size() > maxChars) text.resize(maxChars);
  return text;
}

uint32_t CSystemMailClock::TickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void CSystemMailClock::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

LocalTime CSystemMailClock::Now() { return LocalTimeAt(static_cast<int64_t>(std::time(nullptr))); }

LocalTime LocalTimeAt(int64_t secondsSince1970) {
  const auto t = static_cast<std::time_t>(secondsSince1970);
  std::tm local{};
  std::tm utc{};
#ifdef _WIN32
  localtime_s(&local, &t);
  gmtime_s(&utc, &t);
#else
  localtime_r(&t, &local);
  gmtime_r(&t, &utc);
#endif
  LocalTime out;
  out.year = local.tm_year + 1900;
  out.month = local.tm_mon + 1;
  out.day = local.tm_mday;
  out.weekday = local.tm_wday;
  out.hour = local.tm_hour;
  out.minute = local.tm_min;
  out.second = local.tm_sec;
  // The offset of this very moment, so daylight saving is in it when in effect.
  out.offsetMinutes = static_cast<int>((SecondsOf(local) - SecondsOf(utc)) / 60);
  return out;
}

uint32_t RunWithTimeout(std::function<uint32_t()> work, uint32_t timeoutMs) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    uint32_t result = 0;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, work = std::move(work)] {
      uint32_t result = kNetHostNotFound;
      try {
        result = work();
      } catch (...) {
      }
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->result = result;
      shared->finished = true;
      shared->done.notify_all();
    }).detach();
  } catch (...) {
    return kNetHostNotFound;
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (!shared->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return shared->finished; })) {
    return kNetTimedOut;
  }
  return shared->result;
}

}  // namespace kovan
