// One exchange with the service over its pipe, as every client makes it
// (the tray program's link, the companion, the demo's watcher): connect,
// waiting for a busy pipe within the client's patience; make sure the pipe's
// server is the running service; write the request; read the response and,
// for a status poll whose ID was stale, the records. Every transfer is
// bounded, so a hung or silent server costs the client at most
// kTransferTimeoutMs per transfer, and the pipe is closed before it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/platform/clock.h"
#include "common/platform/pipe_client.h"
#include "common/records.h"

namespace kovan {

// Bound of each transfer of an exchange (the request, the response, the
// records), as the service bounds its own clients. A service that does not
// answer in time is a failed exchange with kErrorTimeout.
inline constexpr uint32_t kTransferTimeoutMs = 5000;
// How long the tray program waits for a busy pipe before the poll counts as
// failed: as long as its two waits of 2000 ms always took.
inline constexpr uint32_t kConnectPatienceMs = 4000;
// One wait of WaitNamedPipe within the patience.
inline constexpr uint32_t kConnectWaitMs = 2000;
// Pause before a busy pipe is tried again.
inline constexpr uint32_t kBusyRetryMs = 50;
// Longest wait between two status polls, whatever Next says: a moment's
// huge interval must not blind a client for long.
inline constexpr uint32_t kLongestPollWaitMs = 60000;
// Largest random spread added to a poll's wait, so that clients that got
// the same Next do not all knock at the same moment.
inline constexpr uint32_t kPollSpreadMs = 400;

// The wait before the next status poll for a response's Next: Next itself,
// at most kLongestPollWaitMs, plus spread.
inline uint32_t NextPollWait(uint32_t next, uint32_t spread) {
  return (next < kLongestPollWaitMs ? next : kLongestPollWaitMs) + spread;
}
// A random spread of 0 to kPollSpreadMs ms; any thread.
uint32_t RandomPollSpread();

// Whether the other end of the pipe may be trusted. A process that took the
// pipe name while the service was down must receive nothing (a settings
// request carries the mail passwords) and must not be believed.
enum class ServerTrust {
  kProceed,
  kNotRunning,    // the service control manager does not report the service running
  kOtherProcess,  // the pipe's server is another process than the service's
};

// pipeServer: the pipe's server process id, 0 when the platform does not
// tell (Wine). The decision is made here, where it is tested; the platform
// only fetches the two ids and the state.
ServerTrust CheckServerIdentity(uint32_t pipeServer, const ServiceStatus& service);

// Ticks and sleeps of the exchange: the companion's clock, the link's host.
class IExchangeClock {
 public:
  virtual ~IExchangeClock() = default;
  virtual uint32_t TickCount() = 0;
  virtual void Sleep(uint32_t ms) = 0;
};

// IExchangeClock over an IClock.
class CExchangeClock : public IExchangeClock {
 public:
  explicit CExchangeClock(IClock& clock) : m_clock(clock) {}
  uint32_t TickCount() override { return m_clock.TickCount(); }
  void Sleep(uint32_t ms) override { m_clock.Sleep(ms); }

 private:
  IClock& m_clock;
};

struct ExchangeBounds {
  // A busy pipe (121, 231) is tried again until this much time has passed.
  uint32_t patienceMs = kConnectPatienceMs;
  // Each transfer waits at most this long.
  uint32_t transferMs = kTransferTimeoutMs;
  // The whole exchange, connecting included; 0: no bound beyond the others.
  uint32_t totalMs = 0;
};

enum class ExchangeFailure {
  kNone,
  kNoPipe,        // WaitNamedPipe failed other than busy: no service, or not reachable
  kBusy,          // the pipe stayed busy for the whole patience
  kOpen,          // CreateFile failed other than busy
  kNotRunning,    // the service is not running: nothing was written
  kOtherProcess,  // another process serves the pipe: nothing was written
  kWrite,         // the request did not go out whole (a short write is 13)
  kResponse,      // no whole response (13: short or a record count over the bound)
  kMemory,        // the records could not be held
  kRecords,       // fewer records than announced (13), or the read failed
};

struct ExchangeResult {
  ExchangeFailure failure = ExchangeFailure::kNone;
  uint32_t error = 0;          // the failed step's error number; 0 on success
  const char* call = "";       // the failed call, e.g. "WaitNamedPipe()"
  uint32_t received = 0;       // bytes of the failed read
  uint32_t serverProcess = 0;  // the pipe's server process id, 0 when unknown
  PIPERESPONSE response{};
  bool recordsSent = false;  // the service sent the records with the response
  std::vector<KOVANINFO> records;

  bool Ok() const { return failure == ExchangeFailure::kNone; }
};

// Makes one exchange of request. The records are read only when the service
// sends them: a status poll whose argument differs from the response's ID,
// with an ID and a record count that are not 0.
ExchangeResult ExchangeWithService(IPipeClient& pipe, IExchangeClock& clock, const PIPEREQUEST& request,
                                   const ExchangeBounds& bounds = {});

}  // namespace kovan
