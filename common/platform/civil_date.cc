// Calendar arithmetic after H. Hinnant's days-from-civil algorithms, and the
// C library's time zone for local time.
#include <ctime>

#include "common/platform/clock.h"

namespace kovan {
namespace {

// A tm counts years from 1900 and months from 0. The offset stays 0 until the caller fills it in.
LocalDateTime FromTm(const std::tm& tm) {
  return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

int64_t DaysFromCivil(int year, int month, int day) {
  // January and February count as the end of the previous year, which puts the leap day last.
  year -= month <= 2;
  // Rounds down for negative years too: -1 gives era -1, where plain division would give 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  // Months run from March as 0 to February as 11. April 1 gives (153 + 2) / 5 = 31, the length of
  // March.
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the era is 4 and doe is 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

int64_t SecondsFromCivil(const LocalDateTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

LocalDateTime CivilFromSeconds(int64_t s) {
  // Rounds down, so -1 becomes day -1 with 86399 seconds left, 23:59:59 of the day before.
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
  // Takes the leap days out before dividing by 365. The last day of an era, 146096, becomes 145999
  // and gives year 399, not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
  return t;
}

// Breaks one moment down as local time and as UTC; the difference between the two, both read as
// plain calendar times, is the offset.
LocalDateTime LocalDateTimeAt(int64_t secondsSince1970) {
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
  LocalDateTime out = FromTm(local);
  // The offset of this very moment, so daylight saving is in it when in effect.
  out.offsetMinutes = static_cast<int>((SecondsFromCivil(out) - SecondsFromCivil(FromTm(utc))) / 60);
  return out;
}

}  // namespace kovan
