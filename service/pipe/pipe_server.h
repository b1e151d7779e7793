// CPipeServer: the service's main loop on the service thread. It owns the
// engine's life (start and teardown) and answers one client at a time over
// one overlapped pipe instance. The exchange is a small state machine:
//
//   0  waiting for a client (connect pending)
//   1  client connected, request to be read
//   2  request read; response to be written or being written
//   3  response written; records to be written or being written
//
// Every failure of an exchange is reported and ends only that connection;
// a pipe that cannot be reset ends the loop and with it the service.
//
// The pipe is in byte mode, so a client may write its request in several
// pieces: the server reads until the whole request has arrived. A connected
// client has kFirstByteTimeout for the first byte of its request and
// kClientTimeout, from its connect, for the whole of it; then kClientTimeout
// for each write of the answer. One that takes longer is reported once and
// dropped, so it cannot hold the single instance against every tray program:
// a tray waits for a busy pipe twice, up to two seconds each time, so a
// client dropped within one such wait lets the tray in on its second.
#pragma once

#include <cstdint>
#include <memory>

#include "common/platform/clock.h"
#include "common/records.h"
#include "service/pipe/pipe_engine.h"
#include "service/pipe/pipe_transport.h"

namespace kovan {

inline constexpr uint32_t kClientTimeout = 1500;     // ms
inline constexpr uint32_t kFirstByteTimeout = 1000;  // ms

class CPipeServer {
 public:
  // The transport, engine, reporter and clock outlive the server.
  CPipeServer(IPipeTransport& pipe, IPipeEngine& engine, IServiceReporter& scm, uint32_t clientTimeout = kClientTimeout,
              IClock& clock = SystemClock());
  CPipeServer(const CPipeServer&) = delete;
  CPipeServer& operator=(const CPipeServer&) = delete;

  // Service thread: initialises, reports the running state, serves until
  // stopped, tears down. Returns when the service is to stop.
  void Run();
  // Control handler's thread: signals STOP.
  void RequestStop();

  uint32_t State() const { return m_dwState; }

 private:
  bool Initialize();
  bool Listen();
  bool Disconnect();
  bool Reconnect();
  bool Step();
  uint32_t WaitBound();
  bool TimeOut();
  void Connected();
  bool ReadRequest();
  bool ReadFailed(uint32_t error, const char* failedCall);
  bool ProcessRequest();
  bool FinishExchange();

  IPipeTransport& m_pipe;
  IPipeEngine& m_engine;
  IServiceReporter& m_scm;
  const uint32_t m_dwClientTimeout;
  IClock& m_clock;

  uint32_t m_dwState = 0;
  PIPEREQUEST m_request{};
  PIPERESPONSE m_response{};
  std::unique_ptr<KOVANINFO[]> m_records;
  uint32_t m_dwRecordCount = 0;
  uint32_t m_dwTransferred = 0;
  uint32_t m_dwReceived = 0;     // bytes of the request read so far
  uint32_t m_dwConnectTick = 0;  // when the client connected
  bool m_bPending = false;
  bool m_bSendRecords = false;
};

}  // namespace kovan
