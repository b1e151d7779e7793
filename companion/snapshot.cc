#include "companion/snapshot.h"

#include <cstdio>

#include "common/platform/server_check.h"
#include "common/win_errors.h"

namespace kovan::ctl {
namespace {

// The time left of a budget that started at start.
uint32_t Left(IClock& clock, uint32_t start, uint32_t budget) {
  const uint32_t spent = clock.TickCount() - start;
  return spent < budget ? budget - spent : 0;
}

Snapshot Failed(ExchangeOutcome outcome, uint32_t error, const char* step, uint32_t received = 0) {
  Snapshot s;
  s.outcome = outcome;
  s.error = error;
  s.step = step;
  s.received = received;
  return s;
}

Snapshot Exchange(IPipeClient& pipe, IClock& clock, uint32_t timeoutMs) {
  const uint32_t start = clock.TickCount();
  // The pipe serves one client at a time: wait for it while it is busy.
  for (;;) {
    const uint32_t left = Left(clock, start, timeoutMs);
    uint32_t error = pipe.Wait(left == 0 ? 1 : left);
    if (error == 0) error = pipe.Open();
    if (error == 0) break;
    if (error == kErrorFileNotFound) return Failed(ExchangeOutcome::kNoService, error, "WaitNamedPipe()");
    const bool busy = error == kErrorSemTimeout || error == kErrorPipeBusy;
    if (!busy) return Failed(ExchangeOutcome::kRefused, error, "CreateFile(pipe)");
    if (Left(clock, start, timeoutMs) == 0) return Failed(ExchangeOutcome::kBusy, error, "WaitNamedPipe()");
    clock.Sleep(50);
  }
  if (tray::CheckServerIdentity(pipe.ServerProcessId(), pipe.ServiceProcessId()) != tray::ServerIdentity::kProceed) {
    return Failed(ExchangeOutcome::kRefused, kErrorAccessDenied, "GetNamedPipeServerProcessId()");
  }

  PIPEREQUEST request{};
  request.Command = CMD_STATUS;
  request.Argument = 0;
  uint32_t done = 0;
  uint32_t error = pipe.Write(&request, sizeof request, &done, Left(clock, start, timeoutMs));
  if (error == kErrorTimeout) return Failed(ExchangeOutcome::kTimedOut, error, "WriteFile(request)");
  if (error != 0) return Failed(ExchangeOutcome::kRefused, error, "WriteFile(request)");
  if (done != sizeof request) return Failed(ExchangeOutcome::kShort, 0, "WriteFile(request)", done);

  Snapshot s;
  error = pipe.Read(&s.response, sizeof s.response, &done, Left(clock, start, timeoutMs));
  if (error == kErrorTimeout) return Failed(ExchangeOutcome::kTimedOut, error, "ReadFile(response)", done);
  if (error != 0) {
    return Failed(done == 0 ? ExchangeOutcome::kRefused : ExchangeOutcome::kShort, error, "ReadFile(response)", done);
  }
  if (done != sizeof s.response) return Failed(ExchangeOutcome::kShort, 0, "ReadFile(response)", done);
  const unsigned count = s.response.Count;
  if (count > kMaxEnclosures) return Failed(ExchangeOutcome::kShort, kErrorInvalidData, "ReadFile(response)", done);
  // The service sends records only when its ID differs from ours (0) and
  // it holds any; an ID of 0 means no status yet.
  if (s.response.ID != 0 && count != 0) {
    s.records.resize(count);
    const uint32_t size = static_cast<uint32_t>(count * sizeof(KOVANINFO));
    error = pipe.Read(s.records.data(), size, &done, Left(clock, start, timeoutMs));
    if (error == kErrorTimeout) return Failed(ExchangeOutcome::kTimedOut, error, "ReadFile(records)", done);
    if (error != 0 || done != size) return Failed(ExchangeOutcome::kShort, error, "ReadFile(records)", done);
  }
  s.outcome = ExchangeOutcome::kOk;
  return s;
}

}  // namespace

Snapshot FetchSnapshot(IPipeClient& pipe, IClock& clock, uint32_t timeoutMs) {
  Snapshot s = Exchange(pipe, clock, timeoutMs);
  pipe.Close();
  return s;
}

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
  }
  return text;
}

}  // namespace kovan::ctl
