#include "service/pipe/pipe_server.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/edition.h"
#include "common/report.h"
#include "common/service_message_ids.h"
#include "service/pipe/request_handler.h"
#include "service/pipe/settings_audit.h"

namespace kovan {
namespace {

constexpr const char* kWaitText = kMonitorEdition ? "WaitForMultipleObjects()" : "WaitForMultipleObjects() main";
constexpr const char* kCreateText = "CreateNamedPipe()";
constexpr const char* kUnknownAccount = "(unknown account)";
constexpr size_t kChangesPerEvent = 600;  // bytes of the list of changes in one event

template <class... A>
void ReportInformation(uint32_t id, const A&... inserts) {
  const std::array<MsgArg, sizeof...(A)> args{MsgArg(inserts)...};
  MyReportEventV(EVENTLOG_INFORMATION_TYPE_, id, args);
}

uint32_t Remaining(uint32_t bound, uint32_t since, uint32_t now) {
  const uint32_t elapsed = now - since;
  return elapsed < bound ? bound - elapsed : 0;
}

}  // namespace

CPipeServer::CPipeServer(IPipeTransport& pipe, IPipeEngine& engine, IServiceReporter& scm, uint32_t clientTimeout,
                         IClock& clock)
    : m_pipe(pipe), m_engine(engine), m_scm(scm), m_dwClientTimeout(clientTimeout), m_clock(clock) {}

void CPipeServer::RequestStop() {
  if (const uint32_t error = m_pipe.SignalStop(); error != 0) {
    MyReportError(error, MSG_STOP_ERROR, "SetEvent(STOP)");
  }
}

bool CPipeServer::Initialize() {
  if (const uint32_t error = m_pipe.CreateStopEvent(); error != 0) {
    MyReportError(error, MSG_START_ERROR, "CreateEvent[STOP]");
    return false;
  }
  uint32_t count = m_pipe.InstanceCount();
  if (count == 0) count = 1;
  if (count > kMaxPipeInstances) count = kMaxPipeInstances;
  m_slots.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    Slot& s = m_slots[i];
    s.pipe = &m_pipe.Instance(i);
    if (const uint32_t error = s.pipe->CreatePipeEvent(); error != 0) {
      MyReportError(error, MSG_START_ERROR, "CreateEvent[PIPE]");
      return false;
    }
    s.pipe->ResetOverlapped();
  }
  // The pool comes before the engine, so that a tray that knocks during the
  // start is answered right after it.
  switch (CreatePool()) {
    case CreateResult::kCreated:
      break;
    case CreateResult::kFailed:
      return false;
    case CreateResult::kNameHeld: {
      m_bNameHeld = true;
      m_dwRetryWait = kNameRetryFirst;
      m_dwRetryTick = m_clock.TickCount();
      const uint32_t holder = m_pipe.NameHolderProcessId();
      if (holder != 0) {
        MyReportError(kErrorPipeBusy, MSG_PIPE_NAME_HELD, kPipeName, holder, kNameRetryFirst / 1000);
      } else {
        MyReportError(kErrorPipeBusy, MSG_PIPE_NAME_HELD_UNKNOWN, kPipeName, kNameRetryFirst / 1000);
      }
      break;
    }
  }
  if (!m_engine.Initialize()) return false;
  // Room for the most records: enclosures found while the service runs add
  // theirs, and each status answer sends as many as its Count says.
  for (Slot& s : m_slots) {
    s.records.reset(new (std::nothrow) KOVANINFO[kMaxEnclosures]());
    if (!s.records) {
      MyReportError(kErrorNotEnoughMemory, MSG_START_ERROR, "new KOVANINFO[]");
      return false;
    }
  }
  return m_bNameHeld || ListenAll();
}

CPipeServer::CreateResult CPipeServer::CreatePool() {
  m_dwOpen = 0;
  for (uint32_t i = 0; i < m_slots.size(); ++i) {
    const char* failedCall = kCreateText;
    const uint32_t error = m_slots[i].pipe->CreateInstance(i == 0, &failedCall);
    if (error == 0) {
      m_dwOpen = i + 1;
      continue;
    }
    // The first instance refuses a name that another process holds; the
    // security descriptor failing is ours and ends the start.
    if (i == 0 && std::strcmp(failedCall, kCreateText) == 0) return CreateResult::kNameHeld;
    MyReportError(error, MSG_START_ERROR, failedCall);
    if (i == 0) return CreateResult::kFailed;
    break;  // serve with the instances there are
  }
  return CreateResult::kCreated;
}

bool CPipeServer::ListenAll() {
  for (uint32_t i = 0; i < m_dwOpen; ++i) {
    if (!Listen(m_slots[i])) return false;
  }
  return true;
}

bool CPipeServer::RetryPool() {
  m_dwRetryTick = m_clock.TickCount();
  switch (CreatePool()) {
    case CreateResult::kCreated:
      m_bNameHeld = false;
      ReportInformation(MSG_PIPE_NAME_OWNED, kPipeName);
      return ListenAll();
    case CreateResult::kNameHeld:
      m_dwRetryWait = m_dwRetryWait * 2 < kNameRetryLongest ? m_dwRetryWait * 2 : kNameRetryLongest;
      return true;
    case CreateResult::kFailed:
      break;
  }
  return false;
}

void CPipeServer::ClosePool() {
  for (Slot& s : m_slots) {
    // A pending operation still owns the slot's buffers until it has been
    // cancelled.
    if (s.pending) {
      s.pipe->Cancel();
      s.pending = false;
    }
    s.pipe->ClosePipe();
  }
}

void CPipeServer::Run() {
  if (Initialize() && m_scm.ReportRunning()) {
    for (;;) {
      uint32_t error = 0;
      uint32_t index = 0;
      const IPipeTransport::WaitResult r = m_pipe.Wait(WaitBound(), m_dwNextFirst, &index, &error);
      if (r == IPipeTransport::WaitResult::kStop) break;
      if (r == IPipeTransport::WaitResult::kPipe) {
        if (index >= m_dwOpen) continue;
        // The next wait looks at the others first.
        m_dwNextFirst = (index + 1) % m_dwOpen;
        if (!Step(m_slots[index])) break;
      } else if (r == IPipeTransport::WaitResult::kTimeout) {
        if (!TimeOut()) break;
      } else {
        MyReportError(error, MSG_START_ERROR, kWaitText);
        break;
      }
    }
  }
  ClosePool();
  m_engine.PostStop();
  m_engine.Terminate();
  m_pipe.CloseEvents();
}

bool CPipeServer::Listen(Slot& s) {
  s.pending = false;
  const uint32_t error = s.pipe->Connect();
  if (error == kErrorIoPending) {
    s.pending = true;
    s.state = 0;
    return true;
  }
  if (error == kErrorPipeConnected) {
    Connected(s);
    if (s.pipe->SignalPipe() != 0) {
      MyReportError(kErrorPipeConnected, MSG_CONNECT_ERROR, "SetEvent[PIPE]");
      return false;
    }
    return true;
  }
  MyReportError(error, MSG_CONNECT_ERROR, "ConnectNamedPipe()");
  return false;
}

bool CPipeServer::Disconnect(Slot& s) {
  if (!s.pipe->IsOpen()) return true;
  if (const uint32_t error = s.pipe->Disconnect(); error != 0) {
    MyReportError(error, MSG_RUN_ERROR, "DisconnectNamedPipe()");
    s.pipe->ClosePipe();
    return false;
  }
  return true;
}

bool CPipeServer::Reconnect(Slot& s) {
  s.state = 0;
  s.processId = 0;
  return Disconnect(s) && Listen(s);
}

void CPipeServer::Connected(Slot& s) {
  s.state = 1;
  s.received = 0;
  s.processId = 0;
  s.admitted = false;
  s.sinceTick = m_clock.TickCount();
}

bool CPipeServer::Admit(Slot& s) {
  s.admitted = true;
  s.processId = s.pipe->ClientProcessId();
  if (s.processId == 0) return true;
  uint32_t held = 0;
  for (const Slot& o : m_slots) {
    if (&o != &s && o.state != 0 && o.admitted && o.processId == s.processId) ++held;
  }
  if (held < kInstancesPerClient) return true;
  MyReportError(kErrorPipeBusy, MSG_PIPE_CLIENT_LIMIT, s.processId, held);
  return false;
}

uint32_t CPipeServer::SlotBound(const Slot& s) {
  // Only a connected client runs against the clock; waiting for one does not.
  if (s.state == 0) return kWaitForever;
  const uint32_t now = m_clock.TickCount();
  if (s.state != 1) return Remaining(m_dwClientTimeout, s.sinceTick, now);
  // Its request: the first byte soon, the whole of it within the time-out,
  // both counted from the connect.
  const uint32_t bound =
      s.received == 0 && kFirstByteTimeout < m_dwClientTimeout ? kFirstByteTimeout : m_dwClientTimeout;
  return Remaining(bound, s.sinceTick, now);
}

uint32_t CPipeServer::WaitBound() {
  uint32_t bound = kWaitForever;
  for (uint32_t i = 0; i < m_dwOpen; ++i) {
    const uint32_t b = SlotBound(m_slots[i]);
    if (b < bound) bound = b;
  }
  if (m_bNameHeld) {
    const uint32_t b = Remaining(m_dwRetryWait, m_dwRetryTick, m_clock.TickCount());
    if (b < bound) bound = b;
  }
  return bound;
}

bool CPipeServer::TimeOut() {
  // What bounded the wait has run out: every exchange at the smallest bound,
  // and the retry of the pool when it was due first.
  const uint32_t bound = WaitBound();
  if (bound == kWaitForever) return true;
  for (uint32_t i = 0; i < m_dwOpen; ++i) {
    Slot& s = m_slots[i];
    if (s.state != 0 && SlotBound(s) == bound && !TimeOut(s)) return false;
  }
  if (m_bNameHeld && Remaining(m_dwRetryWait, m_dwRetryTick, m_clock.TickCount()) <= bound) return RetryPool();
  return true;
}

bool CPipeServer::TimeOut(Slot& s) {
  // Reported once; the connection then ends like any failed exchange.
  const bool reading = s.state <= 1;
  if (s.pending) {
    s.pipe->Cancel();
    s.pending = false;
  }
  if (reading && s.received != 0) {
    // Part of a request, and no more of it: a short request, reported with
    // its size.
    s.state = 2;
    return ProcessRequest(s);
  }
  MyReportError(kErrorTimeout, reading ? MSG_RECEIVE_ERROR : MSG_SEND_ERROR,
                reading ? "ReadFile() time-out" : "WriteFile() time-out");
  return Reconnect(s);
}

bool CPipeServer::Step(Slot& s) {
  if (s.pending) {
    s.pending = false;
    const uint32_t error = s.pipe->Collect(&s.transferred);
    switch (s.state) {
      case 0:
        if (error != 0) {
          MyReportError(error, MSG_CONNECT_ERROR, "GetOverlappedResult()");
          return Reconnect(s);
        }
        Connected(s);
        break;
      case 1:
        if (error != 0) return ReadFailed(s, error, "GetOverlappedResult()");
        s.received += s.transferred;
        // More of the request to come: read on. A read of nothing ends it.
        if (s.transferred != 0 && s.received < kRequestSize) return ReadRequest(s);
        s.state = 2;
        break;
      case 2:
        if (error != 0) {
          MyReportError(error, MSG_SEND_ERROR, "GetOverlappedResult()");
          return Reconnect(s);
        }
        if (s.transferred != kResponseSize) {
          MyReportError(kErrorSizeOrCommand, MSG_SEND_SIZE, s.transferred, static_cast<uint32_t>(kResponseSize));
          return Reconnect(s);
        }
        s.state = 3;
        break;
      case 3: {
        const uint32_t expected = s.recordCount * static_cast<uint32_t>(kRecordSize);
        if (error != 0) {
          MyReportError(error, MSG_SEND_ERROR, "GetOverlappedResult()");
        } else if (s.transferred != expected) {
          MyReportError(kErrorSizeOrCommand, MSG_SEND_SIZE, s.transferred, expected);
        }
        return Reconnect(s);
      }
      default:
        break;
    }
  }
  // A new client is counted against its process's share before anything is
  // read from it.
  if (s.state == 1 && !s.admitted && !Admit(s)) return Reconnect(s);
  switch (s.state) {
    case 1:
      return ReadRequest(s);
    case 2:
      return ProcessRequest(s);
    case 3:
      return FinishExchange(s);
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "CPipeServer::m_dwState = %d", static_cast<int>(s.state));
      MyReportError(kErrorInvalidState, MSG_RUN_ERROR, text);
      return false;
    }
  }
}

bool CPipeServer::ReadRequest(Slot& s) {
  for (;;) {
    auto* rest = reinterpret_cast<uint8_t*>(&s.request) + s.received;
    const uint32_t error = s.pipe->Read(rest, static_cast<uint32_t>(kRequestSize) - s.received, &s.transferred);
    if (error == kErrorIoPending) {
      s.pending = true;
      return true;
    }
    if (error != 0) return ReadFailed(s, error, "ReadFile()");
    s.pending = false;
    s.received += s.transferred;
    if (s.transferred != 0 && s.received < kRequestSize) continue;
    s.state = 2;
    return ProcessRequest(s);
  }
}

bool CPipeServer::ReadFailed(Slot& s, uint32_t error, const char* failedCall) {
  if (s.received != 0) {
    // The client went away in the middle of its request: a short request,
    // reported with its size.
    s.state = 2;
    return ProcessRequest(s);
  }
  MyReportError(error, MSG_RECEIVE_ERROR, failedCall);
  return Reconnect(s);
}

bool CPipeServer::ProcessRequest(Slot& s) {
  // A settings request says who sent it, and may be refused for it.
  const bool settings = s.received == kRequestSize && s.request.Command == CMD_SETTING;
  PIPERESPONSE before{};
  std::string account;
  if (settings) {
    PipeClientIdentity client;
    if (s.pipe->IdentifyClient(&client) != 0) client = PipeClientIdentity{};
    account = client.account.empty() ? kUnknownAccount : client.account;
    if (m_pPolicy != nullptr && !m_pPolicy->MayChangeSettings(client)) {
      MyReportError(kErrorAccessDenied, MSG_SETTINGS_REFUSED, account);
      return Reconnect(s);
    }
    m_engine.GetStatus(&before, s.records.get());
  }
  const RequestOutcome outcome =
      kovan::ProcessRequest(m_engine, s.request, s.received, &s.response, s.records.get(), kMaxEnclosures);
  if (outcome == RequestOutcome::kNoResponse) return Reconnect(s);
  s.sendRecords = outcome == RequestOutcome::kWithRecords;
  // Each exchange sends the records its own answer counts.
  if (s.sendRecords) s.recordCount = s.response.Count;
  if (settings) {
    // A long list goes out in several events, each short enough to be kept whole.
    const std::vector<std::string> changes =
        JoinLines(DescribeSettingChanges(before, s.response, s.request), kChangesPerEvent);
    if (changes.empty()) ReportInformation(MSG_SETTINGS_UNCHANGED, account);
    for (const std::string& text : changes) ReportInformation(MSG_SETTINGS_CHANGED, account, text);
  }

  s.sinceTick = m_clock.TickCount();  // each write has a bound of its own
  const uint32_t error = s.pipe->Write(&s.response, static_cast<uint32_t>(kResponseSize), &s.transferred);
  if (error == 0) {
    s.pending = false;
    if (s.transferred != kResponseSize) {
      MyReportError(kErrorSizeOrCommand, MSG_SEND_SIZE, s.transferred, static_cast<uint32_t>(kResponseSize));
      return Reconnect(s);
    }
    s.state = 3;
    return FinishExchange(s);
  }
  if (error == kErrorIoPending) {
    s.pending = true;
    return true;
  }
  MyReportError(error, MSG_SEND_ERROR, "WriteFile()");
  return Reconnect(s);
}

bool CPipeServer::FinishExchange(Slot& s) {
  if (!s.sendRecords) return Reconnect(s);
  s.sendRecords = false;
  const uint32_t expected = s.recordCount * static_cast<uint32_t>(kRecordSize);
  s.sinceTick = m_clock.TickCount();
  const uint32_t error = s.pipe->Write(s.records.get(), expected, &s.transferred);
  if (error == 0) {
    s.pending = false;
    if (s.transferred != expected) {
      MyReportError(kErrorSizeOrCommand, MSG_SEND_SIZE, s.transferred, expected);
    }
    return Reconnect(s);
  }
  if (error == kErrorIoPending) {
    s.pending = true;
    return true;
  }
  MyReportError(error, MSG_SEND_ERROR, "WriteFile()");
  return Reconnect(s);
}

}  // namespace kovan
