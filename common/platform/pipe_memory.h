// An in-memory client end of the service's pipe: its other end is a
// function standing for the service, with failures to inject. It lets the
// tray program's link and the companion run their exchanges natively.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "common/platform/pipe_client.h"

namespace kovan {

class CMemoryPipe : public IPipeClient {
 public:
  // Answers one request (all bytes written on one connection) with the bytes
  // the client will read.
  using Server = std::function<std::string(const std::string& request)>;

  void SetServer(Server server);
  // Results of the next Wait / Open calls, in order; 0 once used up.
  void QueueWaitResults(std::initializer_list<uint32_t> results);
  void QueueOpenResults(std::initializer_list<uint32_t> results);
  // Failures of every later write or read (0: none); a write moves at most
  // writeLimit bytes.
  void SetWriteError(uint32_t error);
  void SetReadError(uint32_t error);
  void SetWriteLimit(uint32_t limit);
  // The pipe's server and the service's process ids (the service running).
  void SetProcessIds(uint32_t server, uint32_t service);
  // What the service control manager reports; running with an unknown
  // process id (as under Wine) until set.
  void SetServiceStatus(ServiceStatus status);
  // While not 0, every Open (after the queued results) fails with it: a pipe
  // that stays busy.
  void SetOpenError(uint32_t error);

  std::vector<std::string> Requests() const;
  int OpenCount() const;
  bool IsOpen() const;

  uint32_t Wait(uint32_t timeoutMs) override;
  uint32_t Open() override;
  uint32_t ServerProcessId() override;
  ServiceStatus QueryService() override;
  uint32_t Write(const void* data, uint32_t size, uint32_t* done, uint32_t timeoutMs) override;
  uint32_t Read(void* data, uint32_t size, uint32_t* done, uint32_t timeoutMs) override;
  void Close() override;

 private:
  mutable std::mutex mutex_;
  Server server_;
  std::deque<uint32_t> waitResults_;
  std::deque<uint32_t> openResults_;
  uint32_t writeError_ = 0;
  uint32_t readError_ = 0;
  uint32_t writeLimit_ = UINT32_MAX;
  uint32_t serverPid_ = 0;
  ServiceStatus service_{ServiceState::kRunning, 0};
  uint32_t openError_ = 0;
  bool open_ = false;
  bool answered_ = false;
  int opens_ = 0;
  std::string written_;
  std::string reply_;
  size_t replyPos_ = 0;
  std::vector<std::string> requests_;
};

}  // namespace kovan
