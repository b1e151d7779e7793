// One status exchange with the service over its pipe, the one every client
// makes (common/platform/service_exchange.h): a status request with ID 0 (so
// the service sends every record), the fixed-size response, then the N
// records. Nothing else is ever sent: the companion uses the protocol as it
// is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/clock.h"
#include "common/platform/pipe_client.h"
#include "common/records.h"
#include "service/mail/mail_health.h"

namespace kovan::ctl {

enum class ExchangeOutcome {
  kOk,
  kNoService,     // the pipe is not there (the service is stopped or not installed)
  kBusy,          // the pipe stayed busy for the whole time-out
  kRefused,       // opening, writing or reading failed
  kShort,         // the service sent less than a whole response or fewer records than announced
  kTimedOut,      // the service did not answer within the time-out
  kNotRunning,    // the service is not running: nothing was sent
  kOtherProcess,  // another program serves the service's pipe: nothing was sent
};

struct Snapshot {
  ExchangeOutcome outcome = ExchangeOutcome::kRefused;
  uint32_t error = 0;          // the failed step's error number
  std::string step;            // the failed call, e.g. "WaitNamedPipe()"
  uint32_t received = 0;       // bytes of the failed read
  uint32_t serverProcess = 0;  // the pipe's server, for kOtherProcess (0: unknown)
  PIPERESPONSE response{};
  std::vector<KOVANINFO> records;
  // The manager's mail health, read from the service's registry key (not
  // the pipe) when the service answered; none in the monitor edition, or
  // when left out.
  std::optional<MailHealth> mail;

  bool Up() const { return outcome == ExchangeOutcome::kOk; }
};

// Makes one exchange within timeoutMs of the clock in all, each transfer
// bounded as the tray program bounds it. The pipe is closed again before it
// returns.
Snapshot FetchSnapshot(IPipeClient& pipe, IClock& clock, uint32_t timeoutMs);

// "no service", "refused", ... and the failed call with its error number.
std::string DescribeFailure(const Snapshot& s);

}  // namespace kovan::ctl
