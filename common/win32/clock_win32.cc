#include "common/win32/clock_win32.h"

#include <windows.h>

#include <chrono>

namespace kovan {

uint32_t CWin32Clock::TickCount() { return GetTickCount(); }

namespace {

LocalDateTime FromSystemTime(const SYSTEMTIME& st) {
  return LocalDateTime{st.wYear, st.wMonth, st.wDay, st.wDayOfWeek, st.wHour, st.wMinute, st.wSecond};
}

}  // namespace

LocalDateTime CWin32Clock::Now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  SYSTEMTIME utc;
  GetSystemTime(&utc);
  LocalDateTime t = FromSystemTime(st);
  // The two readings may straddle a second; every zone's offset is whole
  // minutes, so the nearest minute is the offset.
  const int64_t seconds = SecondsFromCivil(t) - SecondsFromCivil(FromSystemTime(utc));
  t.offsetMinutes = static_cast<int>((seconds >= 0 ? seconds + 30 : seconds - 30) / 60);
  return t;
}

void CWin32Clock::Sleep(uint32_t ms) { ::Sleep(ms); }

bool CWin32Clock::WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms,
                          const std::function<bool()>& ready) {
  return cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
}

CWin32Clock& Win32Clock() {
  static CWin32Clock clock;
  return clock;
}

}  // namespace kovan
