#include "service/pipe/pipe_server.h"

#include <cstdio>
#include <new>

#include "common/report.h"
#include "common/service_message_ids.h"
#include "service/pipe/request_handler.h"

namespace kovan {
namespace {

constexpr const char* kWaitText = kMonitorEdition ? "WaitForMultipleObjects()" : "WaitForMultipleObjects() main";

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
  if (const uint32_t error = m_pipe.CreatePipeEvent(); error != 0) {
    MyReportError(error, MSG_START_ERROR, "CreateEvent[PIPE]");
    return false;
  }
  m_pipe.ResetOverlapped();
  const char* failedCall = "CreateNamedPipe()";
  if (const uint32_t error = m_pipe.CreateInstance(&failedCall); error != 0) {
    MyReportError(error, MSG_START_ERROR, failedCall);
    return false;
  }
  if (!m_engine.Initialize()) return false;
  // Room for the most records: enclosures found while the service runs add
  // theirs, and each status answer sends as many as its Count says.
  m_dwRecordCount = m_engine.RecordCount();
  if (m_dwRecordCount > kMaxEnclosures) m_dwRecordCount = kMaxEnclosures;
  m_records.reset(new (std::nothrow) KOVANINFO[kMaxEnclosures]());
  if (!m_records) {
    MyReportError(kErrorNotEnoughMemory, MSG_START_ERROR, "new KOVANINFO[]");
    return false;
  }
  return Listen();
}

void CPipeServer::Run() {
  if (Initialize() && m_scm.ReportRunning()) {
    for (;;) {
      uint32_t error = 0;
      const IPipeTransport::WaitResult r = m_pipe.Wait(WaitBound(), &error);
      if (r == IPipeTransport::WaitResult::kStop) break;
      if (r == IPipeTransport::WaitResult::kPipe) {
        if (!Step()) break;
      } else if (r == IPipeTransport::WaitResult::kTimeout) {
        if (!TimeOut()) break;
      } else {
        MyReportError(error, MSG_START_ERROR, kWaitText);
        break;
      }
    }
  }
  // A pending operation still owns our buffers until it has been cancelled.
  if (m_bPending) {
    m_pipe.Cancel();
    m_bPending = false;
  }
  m_pipe.ClosePipe();
  m_engine.PostStop();
  m_engine.Terminate();
  m_pipe.CloseEvents();
}

bool CPipeServer::Listen() {
  m_bPending = false;
  const uint32_t error = m_pipe.Connect();
  if (error == kErrorIoPending) {
    m_bPending = true;
    m_dwState = 0;
    return true;
  }
  if (error == kErrorPipeConnected) {
    Connected();
    if (m_pipe.SignalPipe() != 0) {
      MyReportError(kErrorPipeConnected, MSG_CONNECT_ERROR, "SetEvent[PIPE]");
      return false;
    }
    return true;
  }
  MyReportError(error, MSG_CONNECT_ERROR, "ConnectNamedPipe()");
  return false;
}

bool CPipeServer::Disconnect() {
  if (!m_pipe.IsOpen()) return true;
  if (const uint32_t error = m_pipe.Disconnect(); error != 0) {
    MyReportError(error, MSG_RUN_ERROR, "DisconnectNamedPipe()");
    m_pipe.ClosePipe();
    return false;
  }
  return true;
}

bool CPipeServer::Reconnect() { return Disconnect() && Listen(); }

void CPipeServer::Connected() {
  m_dwState = 1;
  m_dwReceived = 0;
  m_dwConnectTick = m_clock.TickCount();
}

uint32_t CPipeServer::WaitBound() {
  // Only a connected client runs against the clock; waiting for one does not.
  if (m_dwState == 0) return kWaitForever;
  if (m_dwState != 1) return m_dwClientTimeout;
  // Its request: the first byte soon, the whole of it within the time-out,
  // both counted from the connect.
  const uint32_t bound =
      m_dwReceived == 0 && kFirstByteTimeout < m_dwClientTimeout ? kFirstByteTimeout : m_dwClientTimeout;
  const uint32_t elapsed = m_clock.TickCount() - m_dwConnectTick;
  return elapsed < bound ? bound - elapsed : 0;
}

bool CPipeServer::TimeOut() {
  // Reported once; the connection then ends like any failed exchange.
  const bool reading = m_dwState <= 1;
  if (m_bPending) {
    m_pipe.Cancel();
    m_bPending = false;
  }
  if (reading && m_dwReceived != 0) {
    // Part of a request, and no more of it: a short request, reported with
    // its size.
    m_dwState = 2;
    return ProcessRequest();
  }
  MyReportError(kErrorTimeout, reading ? MSG_RECEIVE_ERROR : MSG_SEND_ERROR,
                reading ? "ReadFile() time-out" : "WriteFile() time-out");
  return Reconnect();
}

bool CPipeServer::Step() {
  if (m_bPending) {
    m_bPending = false;
    const uint32_t error = m_pipe.Collect(&m_dwTransferred);
    switch (m_dwState) {
      case 0:
        if (error != 0) {
          MyReportError(error, MSG_CONNECT_ERROR, "GetOverlappedResult()");
          return Reconnect();
        }
        Connected();
        break;
      case 1:
        if (error != 0) return ReadFailed(error, "GetOverlappedResult()");
        m_dwReceived += m_dwTransferred;
        // More of the request to come: read on. A read of nothing ends it.
        if (m_dwTransferred != 0 && m_dwReceived < kRequestSize) return ReadRequest();
        m_dwState = 2;
        break;
      case 2:
        if (error != 0) {
          MyReportError(error, MSG_SEND_ERROR, "GetOverlappedResult()");
          return Reconnect();
        }
        if (m_dwTransferred != kResponseSize) {
          MyReportError(kErrorSizeOrCommand, MSG_SEND_SIZE, m_dwTransferred, static_cast<uint32_t>(kResponseSize));
          return Reconnect();
        }
        m_dwState = 3;
        break;
      case 3: {
        const uint32_t expected = m_dwRecordCount * static_cast<uint32_t>(kRecordSize);
        if (error != 0) {
          MyReportError(error, MSG_SEND_ERROR, "GetOverlappedResult()");
        } else if (m_dwTransferred != expected) {
          MyReportError(kErrorSizeOrCommand, MSG_SEND_SIZE, m_dwTransferred, expected);
        }
        return Reconnect();
      }
      default:
        break;
    }
  }
  switch (m_dwState) {
    case 1:
      return ReadRequest();
    case 2:
      return ProcessRequest();
    case 3:
      return FinishExchange();
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "CPipeServer::m_dwState = %d", static_cast<int>(m_dwState));
      MyReportError(kErrorInvalidState, MSG_RUN_ERROR, text);
      return false;
    }
  }
}

bool CPipeServer::ReadRequest() {
  for (;;) {
    auto* rest = reinterpret_cast<uint8_t*>(&m_request) + m_dwReceived;
    const uint32_t error = m_pipe.Read(rest, static_cast<uint32_t>(kRequestSize) - m_dwReceived, &m_dwTransferred);
    if (error == kErrorIoPending) {
      m_bPending = true;
      return true;
    }
    if (error != 0) return ReadFailed(error, "ReadFile()");
    m_bPending = false;
    m_dwReceived += m_dwTransferred;
    if (m_dwTransferred != 0 && m_dwReceived < kRequestSize) continue;
    m_dwState = 2;
    return ProcessRequest();
  }
}

bool CPipeServer::ReadFailed(uint32_t error, const char* failedCall) {
  if (m_dwReceived != 0) {
    // The client went away in the middle of its request: a short request,
    // reported with its size.
    m_dwState = 2;
    return ProcessRequest();
  }
  MyReportError(error, MSG_RECEIVE_ERROR, failedCall);
  return Reconnect();
}

bool CPipeServer::ProcessRequest() {
  const RequestOutcome outcome =
      kovan::ProcessRequest(m_engine, m_request, m_dwReceived, &m_response, m_records.get(), kMaxEnclosures);
  if (outcome == RequestOutcome::kNoResponse) return Reconnect();
  m_bSendRecords = outcome == RequestOutcome::kWithRecords;
  if (m_bSendRecords) m_dwRecordCount = m_response.Count;

  const uint32_t error = m_pipe.Write(&m_response, static_cast<uint32_t>(kResponseSize), &m_dwTransferred);
  if (error == 0) {
    m_bPending = false;
    if (m_dwTransferred != kResponseSize) {
      MyReportError(kErrorSizeOrCommand, MSG_SEND_SIZE, m_dwTransferred, static_cast<uint32_t>(kResponseSize));
      return Reconnect();
    }
    m_dwState = 3;
    return FinishExchange();
  }
  if (error == kErrorIoPending) {
    m_bPending = true;
    return true;
  }
  MyReportError(error, MSG_SEND_ERROR, "WriteFile()");
  return Reconnect();
}

bool CPipeServer::FinishExchange() {
  if (!m_bSendRecords) return Reconnect();
  m_bSendRecords = false;
  const uint32_t expected = m_dwRecordCount * static_cast<uint32_t>(kRecordSize);
  const uint32_t error = m_pipe.Write(m_records.get(), expected, &m_dwTransferred);
  if (error == 0) {
    m_bPending = false;
    if (m_dwTransferred != expected) {
      MyReportError(kErrorSizeOrCommand, MSG_SEND_SIZE, m_dwTransferred, expected);
    }
    return Reconnect();
  }
  if (error == kErrorIoPending) {
    m_bPending = true;
    return true;
  }
  MyReportError(error, MSG_SEND_ERROR, "WriteFile()");
  return Reconnect();
}

}  // namespace kovan
