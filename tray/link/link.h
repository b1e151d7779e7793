// CMonitorLink: the tray program's only connection to the service. Its worker
// thread (ThreadMonitor) polls the service over the pipe at the pace the
// service sets (Next), serves the user's six requests, keeps a copy of the
// last answer (settings, summary, one record per enclosure) and the last link
// error, and posts WM_UPDATE / WM_ERROR to the owner window when what the
// window shows has changed.
//
// Threads: the public operations run on the user-interface thread; the
// worker runs ThreadMonitor and the exchange steps. The copies, the kept
// response, the records, the error code and text and Interval are read and
// written only under the link's recursive lock (Lock/Unlock); the update and
// error flags belong to the worker.
//
// One exchange: the worker fills the request (from the copies, under the
// lock, for a settings request), then makes the exchange every client of
// the service makes (common/platform/service_exchange.h: a busy pipe tried
// again within the patience, the server checked to be the running service,
// each transfer bounded by kTransferTimeoutMs) without the lock, and finally
// applies the whole answer, or the failure, under the lock in one go. So the window never waits on the pipe, never
// sees a half-applied answer, and a window that holds the lock (the Active
// Repair confirmations) keeps the state it tested until the request is
// made, without holding up the service's pipe meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/message_format.h"
#include "common/platform/service_exchange.h"
#include "common/records.h"
#include "common/win_errors.h"
#include "tray/afx/critical_section.h"
#include "tray/link/link_platform.h"

namespace kovan::tray {

inline constexpr uint32_t WM_UPDATE = 1026;
inline constexpr uint32_t WM_ERROR = 1027;
inline constexpr uint32_t WM_CLOSE_ = 0x0010;

// Event slots, in wait order. The monitor edition has no Active Repair
// requests: its link waits on the first four.
enum LinkEvent : int {
  STOP = 0,
  GET = 1,
  SET = 2,
  BUZZER_OFF = 3,
#if !KOVAN_MONITOR_EDITION
  EVENT_ACTRPR_START = 4,
  EVENT_ACTRPR_STOP = 5,
#endif
  kLinkEventCount = kMonitorEdition ? 4 : 6,
};

class CMonitorLink;

// Holds the link's lock for one scope.
class CLinkLock {
 public:
  explicit CLinkLock(CMonitorLink& link);
  CLinkLock(const CLinkLock&) = delete;
  CLinkLock& operator=(const CLinkLock&) = delete;
  ~CLinkLock();

 private:
  CMonitorLink& link_;
};

class CMonitorLink {
 public:
  CMonitorLink(ILinkPipe& pipe, ILinkHost& host);
  CMonitorLink(const CMonitorLink&) = delete;
  CMonitorLink& operator=(const CMonitorLink&) = delete;
  // Stop.
  ~CMonitorLink();

  // User-interface thread. False after an error box was shown; *error (if
  // given) then receives the error number the box named.
  bool Start(OwnerWindow owner, uint32_t* error = nullptr);
  bool SignalStop();
  bool RequestRefresh();
  bool RequestSetting();
  bool RequestBuzzerOff();
#if !KOVAN_MONITOR_EDITION
  bool RequestActiveRepairStart();
  bool RequestActiveRepairStop();
#endif
  // Waits up to 3000 ms for the worker and releases everything; runs at
  // destruction, may run earlier (idempotent). Returns false when the worker
  // did not end: then nothing it uses is released, and the caller ends the
  // process before the link goes away.
  bool Stop();

  void Lock() { m_cs.Lock(); }
  void Unlock() { m_cs.Unlock(); }

  // The accessors below expect the caller to hold the lock.
  bool IsRebuilding() const;
#if !KOVAN_MONITOR_EDITION
  // The service's settings beside the interval: the monitor edition's
  // service keeps none of them.
  void GetMailSetting(SETTINGINFO* setting) const { *setting = m_Setting; }
  void SetMailSetting(const SETTINGINFO& setting) { m_Setting = setting; }
  void GetSchedule(SCHEDULEINFO* schedule) const { *schedule = m_Schedule; }
  void SetSchedule(const SCHEDULEINFO& schedule) { m_Schedule = schedule; }
  uint32_t GetShutdown() const { return m_dwShutdown; }
  void SetShutdown(uint32_t shutdown) { m_dwShutdown = shutdown; }
#endif
  uint32_t GetLastErrorCode() const { return m_dwLastError; }
  // Empty when no error text was composed yet.
  const std::string& GetErrorText() const { return m_strErrorText; }
  const PIPERESPONSE& GetResponse() const { return m_Response; }
  uint32_t GetID() const { return m_Response.ID; }
  // Record count of the kept response (at most kMaxEnclosures).
  uint8_t GetRecordCount() const { return m_Response.Count; }
  // The records of the last poll that brought them, or nullptr; valid for
  // indices below GetHeldRecordCount().
  const KOVANINFO* GetRecords() const { return m_pRecords.get(); }
  size_t GetHeldRecordCount() const { return m_pRecords ? m_nHeldRecords : 0; }
  // Record i if the kept count and the held records both reach it.
  const KOVANINFO* GetRecord(size_t i) const;

  uint32_t Interval = 5000;  // ms; read and written directly under the lock

  // The worker's steps, public for the tests; worker thread only.
  uint32_t ThreadMonitor();
  bool Request(uint8_t command);
  void ResetData();
  bool UpdateFlag() const { return m_bUpdate; }
  bool ErrorFlag() const { return m_bError; }
  uint32_t WaitTime() const { return m_dwWaitTime; }
  uint32_t LastErrorID() const { return m_dwLastErrorID; }

 private:
  bool Signal(int slot, uint32_t messageId, const char* insert);
  // Worker; the caller holds the lock for CMD_SETTING.
  void FillRequest(uint8_t command);
  // The caller holds the lock. The result of Request for a whole exchange.
  bool ApplyAnswer(uint8_t command, ExchangeResult& answer);
  // The caller holds the lock. The link error of a failed exchange.
  void RecordFailure(const ExchangeResult& answer);
  // The caller holds the lock. inserts: those of messageId (the failed call
  // for MSG_CONNECT_ERROR, the process id for MSG_PIPE_HELD).
  void SetLinkError(uint32_t error, uint32_t messageId, std::span<const MsgArg> inserts = {});

  ILinkPipe& m_pipe;
  ILinkHost& m_host;

#if !KOVAN_MONITOR_EDITION
  SETTINGINFO m_Setting{};
#endif
  OwnerWindow m_hOwner = nullptr;
  bool m_bUpdate = false;
  bool m_bError = false;
  // Set by RequestSetting, cleared when the settings request is filled;
  // under the lock.
  bool m_bSettingPending = false;
  uint32_t m_dwLastError = 0;
  uint32_t m_dwWaitTime = 5000;
  CCriticalSection m_cs;
  std::string m_strErrorText;
  PIPEREQUEST m_Request{};
  PIPERESPONSE m_Response{};
  std::unique_ptr<KOVANINFO[]> m_pRecords;
  size_t m_nHeldRecords = 0;
  uint32_t m_dwLastErrorID = 0;
#if !KOVAN_MONITOR_EDITION
  uint32_t m_dwShutdown = 0;
  SCHEDULEINFO m_Schedule{};
  uint8_t m_byActiveRepair = 0;
#endif
  bool m_bStopped = false;
};

inline CLinkLock::CLinkLock(CMonitorLink& link) : link_(link) { link_.Lock(); }
inline CLinkLock::~CLinkLock() { link_.Unlock(); }

}  // namespace kovan::tray
