// The Win32 side of the service link: the pipe client (overlapped I/O on
// "\\.\pipe\KovanMon", the two process ids for the server check) and the
// host (events, the worker thread, the tick counter, PostMessage).
#pragma once

#include <windows.h>

#include <functional>

#include "tray/shell/link.h"
#include "tray/shell/link_platform.h"

namespace kovan::tray {

class CWin32LinkPipe : public ILinkPipe {
 public:
  // name: the pipe's name; the service's own unless a test gives another.
  explicit CWin32LinkPipe(const char* name = nullptr);
  CWin32LinkPipe(const CWin32LinkPipe&) = delete;
  CWin32LinkPipe& operator=(const CWin32LinkPipe&) = delete;
  ~CWin32LinkPipe() override { Close(); }

  uint32_t Wait(uint32_t timeoutMs) override;
  uint32_t Open() override;
  uint32_t ServerProcessId() override;
  uint32_t ServiceProcessId() override;
  uint32_t Write(const void* data, uint32_t size, uint32_t* done, uint32_t timeoutMs) override;
  uint32_t Read(void* data, uint32_t size, uint32_t* done, uint32_t timeoutMs) override;
  void Close() override;

 private:
  const char* m_pszName;
  HANDLE m_hPipe = INVALID_HANDLE_VALUE;
};

class CWin32LinkHost : public ILinkHost {
 public:
  CWin32LinkHost() = default;
  CWin32LinkHost(const CWin32LinkHost&) = delete;
  CWin32LinkHost& operator=(const CWin32LinkHost&) = delete;
  ~CWin32LinkHost() override;

  bool HasEvent(int slot) const override { return m_hEvents[slot] != nullptr; }
  uint32_t CreateEvent(int slot) override;
  uint32_t SetEvent(int slot) override;
  uint32_t ResetEvent(int slot) override;
  int WaitAny(uint32_t timeoutMs, uint32_t* error) override;
  void CloseEvents() override;
  bool HasThread() const override { return m_hThread != nullptr; }
  uint32_t StartThread(std::function<void()> body) override;
  uint32_t JoinThread(uint32_t timeoutMs) override;
  void CloseThread() override;
  uint32_t TickCount() override { return ::GetTickCount(); }
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
  uint32_t Post(OwnerWindow owner, uint32_t msg) override;

 private:
  static DWORD WINAPI ThreadEntry(LPVOID param);

  HANDLE m_hEvents[kLinkEventCount] = {};  // the edition's events, in wait order
  HANDLE m_hThread = nullptr;
  std::function<void()> m_body;
};

}  // namespace kovan::tray
