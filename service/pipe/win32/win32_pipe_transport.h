// The pipe instance "\\.\pipe\KovanMon" over overlapped Win32 named-pipe
// calls. The instance is created with FILE_FLAG_FIRST_PIPE_INSTANCE, so the
// service refuses to serve beside another process that owns the name, and
// with PIPE_REJECT_REMOTE_CLIENTS. Its DACL grants full access to the local
// system account and administrators, read and write to interactive users,
// and denies network logons.
#pragma once

#include <windows.h>

#include <mutex>

#include "common/win32/handles.h"
#include "service/pipe/pipe_transport.h"

namespace kovan {

class CWin32PipeTransport : public IPipeTransport {
 public:
  // Creates both events, so that a stop request from the control handler
  // can never meet a missing event; a failure is reported by the server.
  CWin32PipeTransport();
  ~CWin32PipeTransport() override;
  CWin32PipeTransport(const CWin32PipeTransport&) = delete;
  CWin32PipeTransport& operator=(const CWin32PipeTransport&) = delete;

  uint32_t CreateStopEvent() override;
  uint32_t CreatePipeEvent() override;
  void ResetOverlapped() override;
  uint32_t CreateInstance(const char** failedCall) override;
  bool IsOpen() const override { return static_cast<bool>(m_pipe); }
  void ClosePipe() override;
  uint32_t Connect() override;
  uint32_t Read(void* buffer, uint32_t length, uint32_t* transferred) override;
  uint32_t Write(const void* buffer, uint32_t length, uint32_t* transferred) override;
  uint32_t Collect(uint32_t* transferred) override;
  void Cancel() override;
  uint32_t Disconnect() override;
  uint32_t SignalPipe() override;
  uint32_t SignalStop() override;
  WaitResult Wait(uint32_t timeout, uint32_t* error) override;
  void CloseEvents() override;

 private:
  CHandleHolder m_pipe;
  CHandleHolder m_stopEvent;  // STOP and PIPE: one wait covers both
  CHandleHolder m_pipeEvent;
  DWORD m_dwStopError = 0;
  DWORD m_dwPipeError = 0;
  OVERLAPPED m_overlapped{};
  std::mutex m_stopLock;  // guards the STOP event against a late control
};

}  // namespace kovan
