// The clock of the service: tick count, local time with weekday and offset,
// sleeping and timed waits. The engine and the mail sender reach time only
// through IClock, so a fake clock can run days of schedule in moments.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kovan {

// Local calendar time, as the C library's localtime gives it, with the
// offset of local time from UTC at that moment (daylight saving included).
struct LocalDateTime {
  int year = 0;           // e.g. 2026
  int month = 0;          // 1-12
  int day = 0;            // 1-31
  int weekday = 0;        // 0 Sunday .. 6 Saturday
  int hour = 0;           // 0-23
  int minute = 0;         // 0-59
  int second = 0;         // 0-59 (60 on a leap second)
  int offsetMinutes = 0;  // local minus UTC
};

// Calendar arithmetic, proleptic Gregorian without time zones: the one place
// dates become day counts and back.
// Days since 1970-01-01 of a civil date (negative before it).
int64_t DaysFromCivil(int year, int month, int day);
// Seconds since 1970-01-01 00:00 of the date and time in t (weekday and
// offset are not read).
int64_t SecondsFromCivil(const LocalDateTime& t);
// The date and time `seconds` after 1970-01-01 00:00, weekday derived, offset 0.
LocalDateTime CivilFromSeconds(int64_t seconds);
// The local time and its offset from UTC at a moment given in seconds since
// 1970-01-01 UTC, by the C library's time zone.
LocalDateTime LocalDateTimeAt(int64_t secondsSince1970);

class IClock {
 public:
  virtual ~IClock() = default;

  // Milliseconds since some fixed start, wrapping at 2^32 like GetTickCount.
  // Any thread.
  virtual uint32_t TickCount() = 0;

  // The local time now. Any thread.
  virtual LocalDateTime Now() = 0;

  // Blocks the calling thread for ms milliseconds of this clock.
  virtual void Sleep(uint32_t ms) = 0;

  // Blocks on cv (lock held by the caller, released while blocked) until
  // ready() holds or ms milliseconds of this clock have passed. Whoever makes
  // ready() true notifies cv while holding the lock's mutex. Returns ready().
  virtual bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms,
                       const std::function<bool()>& ready) = 0;
};

// The machine's clock (steady clock for ticks, the C library's local time
// and time zone).
IClock& SystemClock();

}  // namespace kovan
