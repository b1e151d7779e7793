// The pipe "\\.\pipe\KovanMon" over overlapped Win32 named-pipe calls: a
// pool of kMaxPipeInstances instances, each with its own event and
// overlapped structure. The first instance is created with
// FILE_FLAG_FIRST_PIPE_INSTANCE, so the service never serves beside another
// process that owns the name; every instance carries PIPE_REJECT_REMOTE_CLIENTS
// and the same access list: full access to the local system account and
// administrators, read and write to interactive users, network logons denied.
#pragma once

#include <windows.h>

#include <array>
#include <mutex>

#include "common/win32/handles.h"
#include "service/pipe/pipe_transport.h"

namespace kovan {

class CWin32PipeInstance : public IPipeInstance {
 public:
  CWin32PipeInstance();
  ~CWin32PipeInstance() override;
  CWin32PipeInstance(const CWin32PipeInstance&) = delete;
  CWin32PipeInstance& operator=(const CWin32PipeInstance&) = delete;

  uint32_t CreatePipeEvent() override;
  void ResetOverlapped() override;
  uint32_t CreateInstance(bool first, const char** failedCall) override;
  bool IsOpen() const override { return static_cast<bool>(m_pipe); }
  void ClosePipe() override;
  uint32_t Connect() override;
  uint32_t Read(void* buffer, uint32_t length, uint32_t* transferred) override;
  uint32_t Write(const void* buffer, uint32_t length, uint32_t* transferred) override;
  uint32_t Collect(uint32_t* transferred) override;
  void Cancel() override;
  uint32_t Disconnect() override;
  uint32_t SignalPipe() override;
  uint32_t ClientProcessId() override;
  uint32_t IdentifyClient(PipeClientIdentity* identity) override;

  HANDLE Event() const { return m_event.Get(); }
  void CloseEvent() { m_event.Reset(); }

 private:
  CHandleHolder m_pipe;
  CHandleHolder m_event;
  DWORD m_dwEventError = 0;
  OVERLAPPED m_overlapped{};
};

class CWin32PipeTransport : public IPipeTransport {
 public:
  // Creates every event, so that a stop request from the control handler
  // can never meet a missing event; a failure is reported by the server.
  CWin32PipeTransport();
  ~CWin32PipeTransport() override;
  CWin32PipeTransport(const CWin32PipeTransport&) = delete;
  CWin32PipeTransport& operator=(const CWin32PipeTransport&) = delete;

  uint32_t CreateStopEvent() override;
  uint32_t SignalStop() override;
  void CloseEvents() override;
  uint32_t InstanceCount() const override { return kMaxPipeInstances; }
  IPipeInstance& Instance(uint32_t index) override { return m_instances[index]; }
  uint32_t NameHolderProcessId() override;
  WaitResult Wait(uint32_t timeout, uint32_t first, uint32_t* index, uint32_t* error) override;

 private:
  std::array<CWin32PipeInstance, kMaxPipeInstances> m_instances;
  CHandleHolder m_stopEvent;
  DWORD m_dwStopError = 0;
  std::mutex m_stopLock;  // guards the STOP event against a late control
};

}  // namespace kovan
