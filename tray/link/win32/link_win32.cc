/*
 * Runs the link's events, worker thread and window posts on Win32 calls, turning their results
 * into 0 or an error code. StartThread stores the body that ThreadEntry runs; JoinThread waits for
 * its end but leaves the handle open until CloseThread.
 */
#include "tray/link/win32/link_win32.h"

namespace kovan::tray {

CWin32LinkHost::~CWin32LinkHost() {
  // Only reached when the worker has ended (CMonitorLink::Stop).
  CloseThread();
  CloseEvents();
}

uint32_t CWin32LinkHost::CreateEvent(int slot) {
  // Manual-reset and initially unsignalled: a set event stays set through waits until ResetEvent.
  m_events[slot].Reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  return m_events[slot] ? 0 : ::GetLastError();
}

uint32_t CWin32LinkHost::SetEvent(int slot) { return ::SetEvent(m_events[slot].Get()) ? 0 : ::GetLastError(); }

uint32_t CWin32LinkHost::ResetEvent(int slot) { return ::ResetEvent(m_events[slot].Get()) ? 0 : ::GetLastError(); }

int CWin32LinkHost::WaitAny(uint32_t timeoutMs, uint32_t* error) {
  HANDLE events[kLinkEventCount];
  for (size_t i = 0; i < m_events.size(); ++i) events[i] = m_events[i].Get();
  // One null handle makes the whole wait fail, so every slot must be created first.
  const DWORD r = ::WaitForMultipleObjects(kLinkEventCount, events, FALSE, timeoutMs);
  // With several events set, Windows reports the lowest index, so slots 1 and 3 together give 1.
  if (r < WAIT_OBJECT_0 + kLinkEventCount) return static_cast<int>(r - WAIT_OBJECT_0);
  if (r == WAIT_TIMEOUT) return kWaitTimeout;
  *error = r == WAIT_FAILED ? ::GetLastError() : ERROR_INVALID_HANDLE;
  return kWaitFailed;
}

void CWin32LinkHost::CloseEvents() {
  for (CHandleHolder& event : m_events) event.Reset();
}

DWORD WINAPI CWin32LinkHost::ThreadEntry(LPVOID param) {
  try {
    static_cast<CWin32LinkHost*>(param)->m_body();
  } catch (...) {
    // Nothing leaves the thread; the link shows its own failures.
  }
  return 0;
}

uint32_t CWin32LinkHost::StartThread(std::function<void()> body) {
  // Stored before CreateThread because the new thread may read m_body at once through this, so the
  // host must outlive it.
  m_body = std::move(body);
  m_thread.Reset(::CreateThread(nullptr, 0, &CWin32LinkHost::ThreadEntry, this, 0, nullptr));
  return m_thread ? 0 : ::GetLastError();
}

uint32_t CWin32LinkHost::JoinThread(uint32_t timeoutMs) {
  const DWORD r = ::WaitForSingleObject(m_thread.Get(), timeoutMs);
  if (r == WAIT_OBJECT_0) return 0;
  if (r == WAIT_TIMEOUT) return ERROR_TIMEOUT;
  return ::GetLastError();
}

void CWin32LinkHost::CloseThread() { m_thread.Reset(); }

uint32_t CWin32LinkHost::Post(OwnerWindow owner, uint32_t msg) {
  return ::PostMessageA(static_cast<HWND>(owner), msg, 0, 0) ? 0 : ::GetLastError();
}

}  // namespace kovan::tray
