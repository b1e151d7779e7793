#include "tests/soak/win32/soak_pipe.h"

#include <algorithm>

namespace soak {
namespace {

ULONGLONG Now() { return GetTickCount64(); }

const char kPipe[] = "\\\\.\\pipe\\KovanMon";

// The tray's patience for a busy pipe: two waits of up to 2000 ms. A busy
// pipe is tried again within it (another client took the instance that a
// wait found free); only when the patience is spent does the poll fail.
constexpr ULONGLONG kTrayPatience = 4000;

HANDLE Open(Connect how, DWORD* error) {
  const ULONGLONG start = Now();
  const ULONGLONG end = start + (how == Connect::Tray ? kTrayPatience : 60000);
  for (;;) {
    const ULONGLONG now = Now();
    if (now >= end) {
      *error = how == Connect::Tray ? ERROR_PIPE_BUSY : ERROR_SEM_TIMEOUT;
      return INVALID_HANDLE_VALUE;
    }
    if (!WaitNamedPipeA(kPipe, static_cast<DWORD>(std::min<ULONGLONG>(2000, end - now)))) {
      const DWORD e = GetLastError();
      if (e == ERROR_SEM_TIMEOUT) continue;
      if (how == Connect::Patient) {  // not there for a moment: try again
        Sleep(100);
        continue;
      }
      *error = e;
      return INVALID_HANDLE_VALUE;
    }
    HANDLE h =
        CreateFileA(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD e = GetLastError();
    if (e == ERROR_PIPE_BUSY || how == Connect::Patient) continue;
    *error = e;
    return INVALID_HANDLE_VALUE;
  }
}

// One overlapped transfer; returns the bytes moved, -1 on failure (the
// pipe broken), -2 when it did not complete within waitMs (cancelled).
long Transfer(HANDLE pipe, bool write, void* data, DWORD size, DWORD waitMs) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD n = 0;
  const BOOL ok = write ? WriteFile(pipe, data, size, nullptr, &ov) : ReadFile(pipe, data, size, nullptr, &ov);
  long result;
  if (!ok && GetLastError() != ERROR_IO_PENDING) {
    result = -1;
  } else if (WaitForSingleObject(ov.hEvent, waitMs) != WAIT_OBJECT_0) {
    CancelIo(pipe);
    GetOverlappedResult(pipe, &ov, &n, TRUE);
    result = -2;
  } else {
    result = GetOverlappedResult(pipe, &ov, &n, FALSE) ? static_cast<long>(n) : -1;
  }
  CloseHandle(ov.hEvent);
  return result;
}

}  // namespace

Exchange Talk(Connect how, const std::vector<std::vector<uint8_t>>& pieces, DWORD gapMs, DWORD readMs, Then then,
              size_t hangUpAfter) {
  Exchange x;
  const ULONGLONG start = Now();
  HANDLE pipe = Open(how, &x.connectError);
  const ULONGLONG open = Now();
  x.waitedMs = open - start;
  if (pipe == INVALID_HANDLE_VALUE) return x;
  x.connected = true;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) Sleep(gapMs);
    std::vector<uint8_t> piece = pieces[i];
    if (Transfer(pipe, true, piece.data(), static_cast<DWORD>(piece.size()), 30000) < 0) break;
  }
  if (then == Then::NeverRead) {
    const ULONGLONG end = Now() + readMs;
    while (Now() < end) {
      DWORD available = 0;
      if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        x.ended = true;
        break;
      }
      Sleep(20);
    }
  } else if (then == Then::Read) {
    const ULONGLONG end = Now() + readMs;
    while (x.bytes.size() < hangUpAfter) {
      uint8_t buffer[8192];
      const ULONGLONG now = Now();
      const DWORD left = now < end ? static_cast<DWORD>(end - now) : 0;
      const size_t want = std::min(sizeof buffer, hangUpAfter - x.bytes.size());
      const long n = Transfer(pipe, false, buffer, static_cast<DWORD>(want), left);
      if (n == -2) break;
      if (n < 0) {
        x.ended = true;
        break;
      }
      x.bytes.insert(x.bytes.end(), buffer, buffer + n);
    }
  }
  CloseHandle(pipe);
  x.heldMs = Now() - open;
  return x;
}

}  // namespace soak
