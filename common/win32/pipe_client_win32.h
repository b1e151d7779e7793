// The client end of the service's pipe on Win32: overlapped I/O on
// "\\.\pipe\KovanMon" with a time-out on every transfer, and the two
// process ids for the check that the pipe's server is the service.
#pragma once

#include <windows.h>

#include "common/platform/pipe_client.h"
#include "common/win32/handles.h"

namespace kovan {

class CWin32PipeClient : public IPipeClient {
 public:
  // name: the pipe's name; the service's own unless a test gives another.
  explicit CWin32PipeClient(const char* name = nullptr);
  CWin32PipeClient(const CWin32PipeClient&) = delete;
  CWin32PipeClient& operator=(const CWin32PipeClient&) = delete;
  ~CWin32PipeClient() override { Close(); }

  uint32_t Wait(uint32_t timeoutMs) override;
  uint32_t Open() override;
  uint32_t ServerProcessId() override;
  ServiceStatus QueryService() override;
  uint32_t Write(const void* data, uint32_t size, uint32_t* done, uint32_t timeoutMs) override;
  uint32_t Read(void* data, uint32_t size, uint32_t* done, uint32_t timeoutMs) override;
  void Close() override;

 private:
  const char* m_pszName;
  CHandleHolder m_pipe;
};

}  // namespace kovan
