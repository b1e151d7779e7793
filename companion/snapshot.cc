/*
 * Runs one status exchange with the service and boils its result down to a Snapshot, from which
 * the outputs are made. FetchSnapshot() sends the request, has OutcomeOf() sort the result into
 * one outcome, and takes over response and records only if that outcome is kOk. DescribeFailure()
 * later turns the outcome, the failed call and its error number into the text that the outputs
 * show. The mail health is not part of the exchange: the member stays empty here and is for the
 * caller to fill.
 */
#include "companion/snapshot.h"

#include <cstdio>

#include "common/platform/service_exchange.h"
#include "common/win_errors.h"

namespace kovan::ctl {
namespace {

// Weighs the failed step together with its error number. A missing pipe counts as kNoService only
// with "file not found"; with another error, such as a denied access, it is kRefused.
ExchangeOutcome OutcomeOf(const ExchangeResult& r) {
  switch (r.failure) {
    case ExchangeFailure::kNone:
      return ExchangeOutcome::kOk;
    case ExchangeFailure::kNoPipe:
      return r.error == kErrorFileNotFound ? ExchangeOutcome::kNoService : ExchangeOutcome::kRefused;
    case ExchangeFailure::kBusy:
      return ExchangeOutcome::kBusy;
    case ExchangeFailure::kOpen:
      return ExchangeOutcome::kRefused;
    case ExchangeFailure::kNotRunning:
      return ExchangeOutcome::kNotRunning;
    case ExchangeFailure::kOtherProcess:
      return ExchangeOutcome::kOtherProcess;
    case ExchangeFailure::kWrite:
    case ExchangeFailure::kResponse:
    case ExchangeFailure::kRecords:
      // The error number is tested before the step, so a time-out gives kTimedOut whether it
      // struck while writing, reading the response or reading the records.
      if (r.error == kErrorTimeout) return ExchangeOutcome::kTimedOut;
      if (r.error == kErrorInvalidData) return ExchangeOutcome::kShort;
      // A failed read that brought nothing: the service ended the exchange.
      if (r.failure == ExchangeFailure::kResponse && r.received == 0) return ExchangeOutcome::kRefused;
      // What is left is a failed write, or a read that broke off: a response of which some bytes
      // came, or the records after a whole response.
      return r.failure == ExchangeFailure::kWrite ? ExchangeOutcome::kRefused : ExchangeOutcome::kShort;
    case ExchangeFailure::kMemory:
      return ExchangeOutcome::kRefused;
  }
  return ExchangeOutcome::kRefused;
}

}  // namespace

Snapshot FetchSnapshot(IPipeClient& pipe, IClock& clock, uint32_t timeoutMs) {
  PIPEREQUEST request{};
  request.Command = CMD_STATUS;
  request.Argument = 0;
  ExchangeBounds bounds;
  bounds.patienceMs = timeoutMs;
  bounds.totalMs = timeoutMs;
  CExchangeClock ticks(clock);
  ExchangeResult r = ExchangeWithService(pipe, ticks, request, bounds);
  Snapshot s;
  s.outcome = OutcomeOf(r);
  s.error = r.error;
  s.step = r.call;
  s.received = r.received;
  s.serverProcess = r.serverProcess;
  // After a failure response and records stay empty, so data received in part does not reach the
  // outputs.
  if (s.Up()) {
    s.response = r.response;
    s.records = std::move(r.records);
  }
  return s;
}

// Each outcome either returns or fills the buffer. A new outcome needs its own case, or the buffer
// would be returned without having been written.
std::string DescribeFailure(const Snapshot& s) {
  char text[160];
  switch (s.outcome) {
    case ExchangeOutcome::kOk:
      return "ok";
    case ExchangeOutcome::kNoService:
      std::snprintf(text, sizeof text, "no service: %s failed with error %u", s.step.c_str(), s.error);
      break;
    case ExchangeOutcome::kBusy:
      std::snprintf(text, sizeof text, "the service's pipe stayed busy: %s, error %u", s.step.c_str(), s.error);
      break;
    case ExchangeOutcome::kRefused:
      std::snprintf(text, sizeof text, "exchange refused: %s failed with error %u", s.step.c_str(), s.error);
      break;
    case ExchangeOutcome::kShort:
      std::snprintf(text, sizeof text, "short exchange: %s got %u bytes (error %u)", s.step.c_str(), s.received,
                    s.error);
      break;
    case ExchangeOutcome::kTimedOut:
      std::snprintf(text, sizeof text, "timed out: %s (error %u)", s.step.c_str(), s.error);
      break;
    case ExchangeOutcome::kNotRunning:
      std::snprintf(text, sizeof text, "the service is not running; nothing was sent (error %u)", s.error);
      break;
    case ExchangeOutcome::kOtherProcess:
      std::snprintf(text, sizeof text, "another program (process id %u) holds the service's pipe; nothing was sent",
                    s.serverProcess);
      break;
  }
  return text;
}

}  // namespace kovan::ctl
