#include "tray/link/link.h"

#include <algorithm>
#include <new>

#include "common/platform/service_exchange.h"

namespace kovan::tray {

namespace {

constexpr uint32_t kInitialWaitMs = 180000;
constexpr uint32_t kStopWaitMs = 3000;
constexpr uint32_t kFailedRepairWaitMs = 1000;

// Per slot: the failed call of a create and of a reset, the pipe command.
const char* const kCreateInserts[kLinkEventCount] = {"CreateEvent[STOP]",
                                                     "CreateEvent[GET]",
                                                     "CreateEvent[SET]",
                                                     "CreateEvent[BUZZER_OFF]",
#if !KOVAN_MONITOR_EDITION
                                                     "CreateEvent[EVENT_ACTRPR_START]",
                                                     "CreateEvent[EVENT_ACTRPR_STOP]"
#endif
};
const char* const kResetInserts[kLinkEventCount] = {"",
                                                    "ResetEvent(GET)",
                                                    "ResetEvent(SET)",
                                                    "ResetEvent(BUZZER_OFF)",
#if !KOVAN_MONITOR_EDITION
                                                    "ResetEvent(EVENT_ACTRPR_START)",
                                                    "ResetEvent(EVENT_ACTRPR_STOP)"
#endif
};
const uint8_t kSlotCommand[kLinkEventCount] = {0,
                                               CMD_REFRESH,
                                               CMD_SETTING,
                                               CMD_BUZZER_OFF,
#if !KOVAN_MONITOR_EDITION
                                               CMD_ACTRPR_START,
                                               CMD_ACTRPR_STOP
#endif
};

// The exchange's ticks and sleeps are the host's.
class CHostClock : public IExchangeClock {
 public:
  explicit CHostClock(ILinkHost& host) : m_host(host) {}
  uint32_t TickCount() override { return m_host.TickCount(); }
  void Sleep(uint32_t ms) override { m_host.Sleep(ms); }

 private:
  ILinkHost& m_host;
};

}  // namespace

CMonitorLink::CMonitorLink(ILinkPipe& pipe, ILinkHost& host) : m_pipe(pipe), m_host(host) {}

CMonitorLink::~CMonitorLink() { Stop(); }

bool CMonitorLink::Start(OwnerWindow owner, uint32_t* failure) {
  m_hOwner = owner;
  m_bUpdate = false;
  m_bError = false;
  m_dwWaitTime = 5000;
  m_dwLastErrorID = 0;
  m_dwLastError = 0;
  m_bStopped = false;
  for (int slot = 0; slot < kLinkEventCount; ++slot) {
    if (m_host.HasEvent(slot)) continue;
    const uint32_t error = m_host.CreateEvent(slot);
    if (error != 0) {
      MyError(m_hOwner, error, MSG_BOOT_ERROR, kCreateInserts[slot]);
      if (failure != nullptr) *failure = error;
      return false;
    }
  }
  const uint32_t error = m_host.StartThread([this] { ThreadMonitor(); });
  if (error != 0) {
    MyError(m_hOwner, error, MSG_BOOT_ERROR, "CreateThread()");
    if (failure != nullptr) *failure = error;
    return false;
  }
  return true;
}

bool CMonitorLink::Signal(int slot, uint32_t messageId, const char* insert) {
  if (!m_host.HasEvent(slot)) return false;
  const uint32_t error = m_host.SetEvent(slot);
  if (error != 0) {
    MyError(m_hOwner, error, messageId, insert);
    return false;
  }
  return true;
}

bool CMonitorLink::SignalStop() { return Signal(STOP, MSG_TERMINATE_ERROR, "SetEvent(STOP)"); }
bool CMonitorLink::RequestRefresh() { return Signal(GET, MSG_MONITOR_ERROR, "SetEvent(GET)"); }
bool CMonitorLink::RequestSetting() {
  // From here until the worker fills the settings request, an answer to an
  // exchange already under way must not take the copies back.
  CSingleLock lock(m_cs);
  if (!Signal(SET, MSG_MONITOR_ERROR, "SetEvent(SET)")) return false;
  m_bSettingPending = true;
  return true;
}
bool CMonitorLink::RequestBuzzerOff() { return Signal(BUZZER_OFF, MSG_MONITOR_ERROR, "SetEvent(BUZZER_OFF)"); }
#if !KOVAN_MONITOR_EDITION
bool CMonitorLink::RequestActiveRepairStart() {
  return Signal(EVENT_ACTRPR_START, MSG_MONITOR_ERROR, "SetEvent(EVENT_ACTRPR_START)");
}
bool CMonitorLink::RequestActiveRepairStop() {
  return Signal(EVENT_ACTRPR_STOP, MSG_MONITOR_ERROR, "SetEvent(EVENT_ACTRPR_STOP)");
}
#endif

bool CMonitorLink::Stop() {
  if (m_bStopped) return true;
  if (m_host.HasThread()) {
    const uint32_t error = m_host.JoinThread(kStopWaitMs);
    if (error != 0) {
      MyError(m_hOwner, error, MSG_TERMINATE_ERROR, "WaitForSingleObject(m_hThread)");
      // The worker still runs and uses everything below.
      return false;
    }
    m_host.CloseThread();
  }
  m_host.CloseEvents();
  m_cs.Lock();
  m_pRecords.reset();
  m_nHeldRecords = 0;
  m_strErrorText.clear();
  m_cs.Unlock();
  m_bStopped = true;
  return true;
}

bool CMonitorLink::IsRebuilding() const {
  for (size_t i = 0; i < m_Response.Count; ++i) {
    const KOVANINFO* record = GetRecord(i);
    if (record == nullptr) break;
    const uint8_t code = StatusView(*record).ArrayStatus();
    if (code == kStatusRebuilding || code == kStatusRebuildPause) return true;
  }
  return false;
}

const KOVANINFO* CMonitorLink::GetRecord(size_t i) const {
  if (!m_pRecords || i >= m_Response.Count || i >= m_nHeldRecords) return nullptr;
  return &m_pRecords[i];
}

uint32_t CMonitorLink::ThreadMonitor() {
  m_cs.Lock();
  ResetData();
  m_cs.Unlock();

  // The service may still be starting: wait for its pipe, but not forever.
  const uint32_t deadline = m_host.TickCount() + kInitialWaitMs;
  while (static_cast<int32_t>(deadline - m_host.TickCount()) > 0) {
    const uint32_t error = m_pipe.Wait(1000);
    if (error == 0) break;
    if (error == kErrorFileNotFound) {
      m_host.Sleep(1000);
      continue;
    }
    if (error == kErrorSemTimeout) continue;
    break;
  }

  bool running = true;
  int result = kWaitTimeout;  // the first pass polls
  uint32_t waitError = 0;
  while (running) {
    int command = -1;
    if (result == STOP) {
      running = false;
    } else if (result > STOP && result < kLinkEventCount) {
      const uint32_t error = m_host.ResetEvent(result);
      if (error != 0) {
        MyError(m_hOwner, error, MSG_MONITOR_ERROR, kResetInserts[result]);
        m_host.Post(m_hOwner, WM_CLOSE_);
        running = false;
      }
      command = kSlotCommand[result];
    } else if (result == kWaitTimeout) {
      command = CMD_STATUS;
    } else {
      MyError(m_hOwner, waitError, MSG_MONITOR_ERROR, "WaitForMultipleObjects()");
      running = false;
    }

    if (command >= 0) {
      if (!Request(static_cast<uint8_t>(command))) {
        m_cs.Lock();
        // A failed Active Repair request is tried again soon; any other
        // failure waits for the interval.
        const bool repair = !kMonitorEdition && command > CMD_BUZZER_OFF;
        m_dwWaitTime = repair ? kFailedRepairWaitMs : NextPollWait(Interval, m_host.PollSpread());
        m_cs.Unlock();
      }
      // Flags describe this pass's request only; a pass without one posts nothing.
      bool posted = true;
      if (m_bError) {
        const uint32_t error = m_host.Post(m_hOwner, WM_ERROR);
        if (error != 0) {
          MyError(m_hOwner, error, MSG_MONITOR_ERROR, "PostMessage(WM_ERROR)");
          m_host.Post(m_hOwner, WM_CLOSE_);
          running = posted = false;
        }
      }
      if (posted && m_bUpdate) {
        const uint32_t error = m_host.Post(m_hOwner, WM_UPDATE);
        if (error != 0) {
          MyError(m_hOwner, error, MSG_MONITOR_ERROR, "PostMessage(WM_UPDATE)");
          m_host.Post(m_hOwner, WM_CLOSE_);
          running = false;
        }
      }
    }

    if (running) {
      m_cs.Lock();
      const uint32_t wait = m_dwWaitTime;
      m_cs.Unlock();
      waitError = 0;
      result = m_host.WaitAny(wait, &waitError);
    }
  }
  return 0;
}

bool CMonitorLink::Request(uint8_t command) {
  m_bUpdate = false;
  m_bError = false;
  // The request is made before connecting. Only a settings request reads
  // the copies the window writes, and needs the lock for it: a status poll
  // or a plain request goes through while the window holds the lock (an
  // Active Repair question waiting for the operator) and keeps the service's
  // pipe only for the exchange itself.
  if (command == CMD_SETTING) {
    CSingleLock lock(m_cs);
    FillRequest(command);
  } else {
    FillRequest(command);
  }

  // The whole exchange runs without the lock; a busy pipe is tried again
  // within the patience, and only then counts as a failure.
  CHostClock clock(m_host);
  ExchangeResult answer = ExchangeWithService(m_pipe, clock, m_Request);

  CSingleLock lock(m_cs);
  if (!answer.Ok()) {
    RecordFailure(answer);
    return false;
  }
  const bool result = ApplyAnswer(command, answer);
  // Healthy again only once a whole exchange has succeeded: a failure that
  // keeps coming back in the middle of the exchange stays one error.
  if (m_dwLastError != 0) {
    m_dwLastError = 0;
    m_strErrorText.clear();
    m_bUpdate = true;
    m_bError = true;
  }
  return result;
}

void CMonitorLink::RecordFailure(const ExchangeResult& answer) {
  switch (answer.failure) {
    case ExchangeFailure::kNone:
      break;
    case ExchangeFailure::kNoPipe:
    case ExchangeFailure::kBusy:
    case ExchangeFailure::kOpen: {
      const MsgArg args[] = {MsgArg(answer.call)};
      SetLinkError(answer.error, MSG_CONNECT_ERROR, args);
      break;
    }
    case ExchangeFailure::kNotRunning:
      SetLinkError(answer.error, MSG_SERVICE_NOT_RUNNING);
      break;
    case ExchangeFailure::kOtherProcess: {
      const MsgArg args[] = {MsgArg(answer.serverProcess)};
      SetLinkError(answer.error, MSG_PIPE_HELD, args);
      break;
    }
    case ExchangeFailure::kWrite:
      SetLinkError(answer.error, MSG_SEND_ERROR);
      break;
    case ExchangeFailure::kResponse:
    case ExchangeFailure::kMemory:
    case ExchangeFailure::kRecords:
      SetLinkError(answer.error, MSG_RECEIVE_ERROR);
      break;
  }
}

// The request buffer and the kept response are written by the worker alone,
// so it may read them without the lock; the settings copies need it.
void CMonitorLink::FillRequest(uint8_t command) {
  m_Request.Command = command;
  if (command == CMD_STATUS) {
    m_Request.Argument = m_Response.ID;
  } else if (command == CMD_SETTING) {
    m_bSettingPending = false;
    m_Request.Argument = Interval;
#if !KOVAN_MONITOR_EDITION
    m_Request.Setting = m_Setting;
    m_Request.Schedule = m_Schedule;
    m_Request.TempShutdown = m_dwShutdown;
#endif
  }
}

bool CMonitorLink::ApplyAnswer(uint8_t command, ExchangeResult& answer) {
  const PIPERESPONSE& response = answer.response;
  // The service's Next is followed, but never for longer than a minute: a
  // moment's huge interval must not blind the tray for its whole length.
  m_dwWaitTime = NextPollWait(response.Next, m_host.PollSpread());
  // The copies the settings dialog wrote wait for their request.
  if (!m_bSettingPending) {
    if (response.Interval != Interval) {
      m_bUpdate = true;
      Interval = response.Interval;
    }
#if !KOVAN_MONITOR_EDITION
    m_Setting = response.Setting;
    TerminateSettingTexts(m_Setting);
    m_Schedule = response.Schedule;
    m_dwShutdown = response.TempShutdown;
#endif
  }
#if !KOVAN_MONITOR_EDITION
  m_byActiveRepair = response.ActiveRepair;
#endif
  if (command != CMD_STATUS) return true;

  const uint32_t sentID = m_Request.Argument;
  m_Response = response;
  if (m_Response.ID == 0) return false;
  if (m_Response.ID == sentID) return true;
  m_bUpdate = true;
  if (m_Response.Count == 0) {
    m_bError = true;
    return false;
  }
  if (m_Response.Summary.ErrorID != m_dwLastErrorID) {
    m_bError = true;
    m_dwLastErrorID = m_Response.Summary.ErrorID;
  }
  std::unique_ptr<KOVANINFO[]> records(new (std::nothrow) KOVANINFO[answer.records.size()]);
  if (!records) {
    SetLinkError(kErrorNotEnoughMemory, MSG_RECEIVE_ERROR);
    return false;
  }
  std::copy(answer.records.begin(), answer.records.end(), records.get());
  m_pRecords = std::move(records);
  m_nHeldRecords = m_Response.Count;
  return true;
}

void CMonitorLink::SetLinkError(uint32_t error, uint32_t messageId, std::span<const MsgArg> inserts) {
  if (error != m_dwLastError) {
    m_bUpdate = true;
    m_bError = true;
    ResetData();
  }
  m_dwLastError = error;
  // A number the platform has no text for still gets a frame with an empty
  // text, so the window never shows the text of an older error.
  const std::string systemText = SystemErrorText(error);
  std::string message;
  if (MyIMsgV(messageId, inserts, &message) != 0) return;
  const MsgArg frame[] = {MsgArg(message), MsgArg(error), MsgArg(systemText)};
  std::string text;
  if (MyIMsgV(MSG_ERROR_FRAME, frame, &text) != 0) return;
  m_strErrorText = std::move(text);
}

void CMonitorLink::ResetData() {
  m_Request = PIPEREQUEST{};
  m_Response = PIPERESPONSE{};
  m_pRecords.reset();
  m_nHeldRecords = 0;
  m_dwLastErrorID = 0;
}

}  // namespace kovan::tray
