// The Win32 side of the service link: the pipe client (common/win32) and
// the host (events, the worker thread, the tick counter, PostMessage).
#pragma once

#include <windows.h>

#include <array>
#include <functional>

#include "common/win32/handles.h"
#include "common/win32/pipe_client_win32.h"
#include "tray/link/link.h"
#include "tray/link/link_platform.h"

namespace kovan::tray {

// The pipe client is shared with the command-line companion.
using CWin32LinkPipe = kovan::CWin32PipeClient;

class CWin32LinkHost : public ILinkHost {
 public:
  CWin32LinkHost() = default;
  CWin32LinkHost(const CWin32LinkHost&) = delete;
  CWin32LinkHost& operator=(const CWin32LinkHost&) = delete;
  ~CWin32LinkHost() override;

  bool HasEvent(int slot) const override { return static_cast<bool>(m_events[slot]); }
  uint32_t CreateEvent(int slot) override;
  uint32_t SetEvent(int slot) override;
  uint32_t ResetEvent(int slot) override;
  int WaitAny(uint32_t timeoutMs, uint32_t* error) override;
  void CloseEvents() override;
  bool HasThread() const override { return static_cast<bool>(m_thread); }
  uint32_t StartThread(std::function<void()> body) override;
  uint32_t JoinThread(uint32_t timeoutMs) override;
  void CloseThread() override;
  uint32_t TickCount() override { return ::GetTickCount(); }
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
  uint32_t Post(OwnerWindow owner, uint32_t msg) override;

 private:
  static DWORD WINAPI ThreadEntry(LPVOID param);

  std::array<CHandleHolder, kLinkEventCount> m_events;  // the edition's events, in wait order
  CHandleHolder m_thread;
  std::function<void()> m_body;
};

}  // namespace kovan::tray
