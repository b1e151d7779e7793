#include "common/platform/service_exchange.h"

#include <new>
#include <random>

#include "common/win_errors.h"

namespace kovan {
namespace {

class CBudget {
 public:
  CBudget(IExchangeClock& clock, const ExchangeBounds& bounds)
      : m_clock(clock), m_bounds(bounds), m_start(clock.TickCount()) {}

  // What is left of budget; 0 once it is spent.
  uint32_t Left(uint32_t budget) const {
    const uint32_t spent = m_clock.TickCount() - m_start;
    return spent < budget ? budget - spent : 0;
  }
  uint32_t Min(uint32_t a, uint32_t b) const { return a < b ? a : b; }
  // The patience left, within the whole exchange's bound.
  uint32_t PatienceLeft() const {
    const uint32_t patience = Left(m_bounds.patienceMs);
    return m_bounds.totalMs != 0 ? Min(patience, Left(m_bounds.totalMs)) : patience;
  }
  // The bound of the next transfer.
  uint32_t Transfer() const {
    return m_bounds.totalMs != 0 ? Min(m_bounds.transferMs, Left(m_bounds.totalMs)) : m_bounds.transferMs;
  }

 private:
  IExchangeClock& m_clock;
  const ExchangeBounds& m_bounds;
  const uint32_t m_start;
};

void Fail(ExchangeResult* r, ExchangeFailure failure, uint32_t error, const char* call, uint32_t received = 0) {
  r->failure = failure;
  r->error = error;
  r->call = call;
  r->received = received;
}

// Connects within the patience: a busy pipe (all instances serving other
// clients) is tried again until the patience is spent.
bool Connect(IPipeClient& pipe, IExchangeClock& clock, const CBudget& budget, ExchangeResult* r) {
  for (;;) {
    const uint32_t left = budget.PatienceLeft();
    uint32_t error = pipe.Wait(left == 0 ? 1 : budget.Min(left, kConnectWaitMs));
    if (error == 0) {
      error = pipe.Open();
      if (error == 0) return true;
      if (error != kErrorPipeBusy) {
        Fail(r, ExchangeFailure::kOpen, error, "CreateFile(INVALID_HANDLE_VALUE)");
        return false;
      }
    } else if (error != kErrorSemTimeout) {
      Fail(r, ExchangeFailure::kNoPipe, error, "WaitNamedPipe()");
      return false;
    }
    if (budget.PatienceLeft() == 0) {
      Fail(r, ExchangeFailure::kBusy, error, "CreateFile()");
      return false;
    }
    clock.Sleep(kBusyRetryMs);
  }
}

void Run(IPipeClient& pipe, IExchangeClock& clock, const PIPEREQUEST& request, const ExchangeBounds& bounds,
         ExchangeResult* r) {
  const CBudget budget(clock, bounds);
  if (!Connect(pipe, clock, budget, r)) return;

  r->serverProcess = pipe.ServerProcessId();
  switch (CheckServerIdentity(r->serverProcess, pipe.QueryService())) {
    case ServerTrust::kProceed:
      break;
    case ServerTrust::kNotRunning:
      return Fail(r, ExchangeFailure::kNotRunning, kErrorServiceNotActive, "QueryServiceStatusEx()");
    case ServerTrust::kOtherProcess:
      return Fail(r, ExchangeFailure::kOtherProcess, kErrorAccessDenied, "GetNamedPipeServerProcessId()");
  }

  uint32_t done = 0;
  uint32_t error = pipe.Write(&request, sizeof request, &done, budget.Transfer());
  if (error == 0 && done != sizeof request) error = kErrorInvalidData;
  if (error != 0) return Fail(r, ExchangeFailure::kWrite, error, "WriteFile(request)", done);

  done = 0;
  error = pipe.Read(&r->response, sizeof r->response, &done, budget.Transfer());
  // The service never holds more than kMaxEnclosures records; a larger count
  // would lead every reader past the summary's entries.
  if (error == 0 && (done != sizeof r->response || r->response.Count > kMaxEnclosures)) error = kErrorInvalidData;
  if (error != 0) return Fail(r, ExchangeFailure::kResponse, error, "ReadFile(response)", done);

  const PIPERESPONSE& response = r->response;
  r->recordsSent =
      request.Command == CMD_STATUS && response.ID != 0 && response.ID != request.Argument && response.Count != 0;
  if (!r->recordsSent) return;
  try {
    r->records.resize(response.Count);
  } catch (const std::bad_alloc&) {
    return Fail(r, ExchangeFailure::kMemory, kErrorNotEnoughMemory, "ReadFile(records)");
  }
  const uint32_t size = static_cast<uint32_t>(r->records.size() * sizeof(KOVANINFO));
  done = 0;
  error = pipe.Read(r->records.data(), size, &done, budget.Transfer());
  if (error == 0 && done != size) error = kErrorInvalidData;
  if (error != 0) {
    r->records.clear();
    Fail(r, ExchangeFailure::kRecords, error, "ReadFile(records)", done);
  }
}

}  // namespace

uint32_t RandomPollSpread() {
  thread_local std::minstd_rand generator(std::random_device{}());
  return std::uniform_int_distribution<uint32_t>(0, kPollSpreadMs)(generator);
}

ServerTrust CheckServerIdentity(uint32_t pipeServer, const ServiceStatus& service) {
  switch (service.state) {
    case ServiceState::kNotApplicable:
      return ServerTrust::kProceed;
    case ServiceState::kRunning:
    case ServiceState::kStartPending:
      // Where the platform tells neither id (Wine), the running service is
      // the one believed.
      if (pipeServer == 0 || service.processId == 0) return ServerTrust::kProceed;
      return pipeServer == service.processId ? ServerTrust::kProceed : ServerTrust::kOtherProcess;
    case ServiceState::kNotInstalled:
      // No service to protect and none to compare with: a machine without
      // the service has nothing for a squatter to hide, and the tests'
      // stand-in for the service serves the tray program this way.
      return ServerTrust::kProceed;
    case ServiceState::kStopping:
      // The service may still serve while it stops: not running, but not
      // another program either.
      if (pipeServer != 0 && pipeServer != service.processId) return ServerTrust::kOtherProcess;
      return ServerTrust::kNotRunning;
    case ServiceState::kStopped:
    case ServiceState::kUnknown:
      break;
  }
  return pipeServer != 0 ? ServerTrust::kOtherProcess : ServerTrust::kNotRunning;
}

ExchangeResult ExchangeWithService(IPipeClient& pipe, IExchangeClock& clock, const PIPEREQUEST& request,
                                   const ExchangeBounds& bounds) {
  ExchangeResult r;
  Run(pipe, clock, request, bounds, &r);
  pipe.Close();
  return r;
}

}  // namespace kovan
