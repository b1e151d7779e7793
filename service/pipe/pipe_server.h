// CPipeServer: the service's main loop on the service thread. It owns the
// engine's life (start and teardown) and answers the clients over a pool of
// overlapped pipe instances, all served by this one thread. Each instance
// runs its own exchange, a small state machine:
//
//   0  waiting for a client (connect pending)
//   1  client connected, request to be read
//   2  request read; response to be written or being written
//   3  response written; records to be written or being written
//
// Requests are answered one at a time, each under the engine's lock, in the
// order their last bytes arrived; several trays that poll at the same moment
// each find an instance instead of a busy pipe. Every failure of an exchange
// is reported and ends only that connection; an instance that cannot be
// reset ends the loop and with it the service.
//
// The pipe is in byte mode, so a client may write its request in several
// pieces: the server reads until the whole request has arrived. A connected
// client has kFirstByteTimeout for the first byte of its request and
// kClientTimeout, from its connect, for the whole of it; then kClientTimeout
// for each write of the answer. One that takes longer is reported once and
// dropped. One client process holds at most kInstancesPerClient instances at
// a time; a further connection of it is closed at once and reported.
//
// When the pipe's name is held by another process the service does not
// stop: the engine runs (passes, events, mail), the holder is reported, and
// the pool is created again after a wait that grows from kNameRetryFirst to
// kNameRetryLongest; clients are served from the moment the name is ours.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/platform/clock.h"
#include "common/records.h"
#include "service/pipe/pipe_engine.h"
#include "service/pipe/pipe_transport.h"
#include "service/pipe/settings_policy.h"

namespace kovan {

inline constexpr uint32_t kClientTimeout = 1500;     // ms
inline constexpr uint32_t kFirstByteTimeout = 1000;  // ms
inline constexpr uint32_t kInstancesPerClient = 2;
inline constexpr uint32_t kNameRetryFirst = 5000;     // ms
inline constexpr uint32_t kNameRetryLongest = 60000;  // ms

class CPipeServer {
 public:
  // The transport, engine, reporter and clock outlive the server.
  CPipeServer(IPipeTransport& pipe, IPipeEngine& engine, IServiceReporter& scm, uint32_t clientTimeout = kClientTimeout,
              IClock& clock = SystemClock());
  CPipeServer(const CPipeServer&) = delete;
  CPipeServer& operator=(const CPipeServer&) = delete;

  // Who may change the settings (outlives the server); without one, every
  // client the pipe lets in may. Before Run.
  void SetSettingsPolicy(ISettingsPolicy* policy) { m_pPolicy = policy; }

  // Service thread: initialises, reports the running state, serves until
  // stopped, tears down. Returns when the service is to stop.
  void Run();
  // Control handler's thread: signals STOP.
  void RequestStop();

  // State of the first instance's exchange.
  uint32_t State() const { return m_slots.empty() ? 0 : m_slots[0].state; }

 private:
  // One instance of the pool and its exchange.
  struct Slot {
    IPipeInstance* pipe = nullptr;
    uint32_t state = 0;
    PIPEREQUEST request{};
    PIPERESPONSE response{};
    std::unique_ptr<KOVANINFO[]> records;
    uint32_t transferred = 0;
    uint32_t received = 0;   // bytes of the request read so far
    uint32_t sinceTick = 0;  // start of the bound running: the connect, or the write
    uint32_t processId = 0;  // the client's, 0 when unknown
    bool admitted = false;   // checked against the per-process cap
    bool pending = false;
    bool sendRecords = false;
    uint32_t recordCount = 0;  // the records this exchange's answer counts
  };
  enum class CreateResult { kCreated, kNameHeld, kFailed };

  bool Initialize();
  CreateResult CreatePool();
  bool ListenAll();
  bool RetryPool();
  void ClosePool();
  bool Listen(Slot& s);
  bool Disconnect(Slot& s);
  bool Reconnect(Slot& s);
  bool Step(Slot& s);
  uint32_t SlotBound(const Slot& s);
  uint32_t WaitBound();
  bool TimeOut();
  bool TimeOut(Slot& s);
  void Connected(Slot& s);
  bool Admit(Slot& s);
  bool ReadRequest(Slot& s);
  bool ReadFailed(Slot& s, uint32_t error, const char* failedCall);
  bool ProcessRequest(Slot& s);
  bool FinishExchange(Slot& s);

  IPipeTransport& m_pipe;
  IPipeEngine& m_engine;
  IServiceReporter& m_scm;
  const uint32_t m_dwClientTimeout;
  IClock& m_clock;
  ISettingsPolicy* m_pPolicy = nullptr;

  std::vector<Slot> m_slots;  // one per instance of the transport
  uint32_t m_dwOpen = 0;      // instances created, from the first on
  uint32_t m_dwNextFirst = 0;  // where the next wait starts looking
  // While the name is held by another process.
  bool m_bNameHeld = false;
  uint32_t m_dwRetryTick = 0;  // when the pool was last tried
  uint32_t m_dwRetryWait = 0;  // the wait before the next try
};

}  // namespace kovan
