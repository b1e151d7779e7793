// CStatusMonitor, the service's monitor engine: it owns the enclosures and
// their records, the response block the pipe sends, the settings in memory,
// the mail sender, the request events, the monitor thread (a monitoring pass
// at every interval, refresh, buzzer off, the scheduled Active Repair start)
// and, in the manager edition, the schedule thread.
//
// Life cycle, on the service thread:
//   CStatusMonitor engine(environment);
//   if (!engine.Initialize()) { /* reported; tear down the same way */ }
//   ... request operations from the pipe server ...
//   engine.PostStop();
//   engine.Terminate();   // also run by the destructor
//
// Every request operation takes the engine's lock and ends by copying the
// response block into the caller's PIPERESPONSE; no drive is addressed and
// no event written under that lock. Each enclosure is polled on a worker of
// its own, so a slow or hung one holds up only itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/clock.h"
#include "common/platform/sync.h"
#include "common/records.h"
#include "service/engine/engine_mail.h"
#include "service/engine/engine_settings.h"
#include "service/engine/schedule.h"
#include "service/engine/shutdown.h"
#include "service/engine/timing.h"
#include "service/mail/mail_sender.h"

namespace kovan {

class IDriveAccess;  // service/enclosure: the drives (real or simulated)

// What the engine is built on. The engine does not own these; they must
// outlive it.
struct MonitorEnvironment {
  IDriveAccess* drives = nullptr;       // required
  IEngineSettings* settings = nullptr;  // required: loaded at start, written by settings requests
  IClock* clock = nullptr;              // null: SystemClock()
  IShutdown* shutdown = nullptr;        // null: the temperature shutdown does nothing
  // Mail (manager edition): given, or null for the engine's own CMailSender
  // over mailPlatform; with neither, no mail is sent.
  IEngineMail* mail = nullptr;
  MailPlatform mailPlatform;
  // ReportToSCM(SERVICE_START_PENDING, 0, waitHintMs) of the service host;
  // null: nothing is reported.
  std::function<void(uint32_t waitHintMs)> reportStartPending;
  // OutputDebugStringA (discovery's lines); null: dropped.
  std::function<void(const char* line)> debugOutput;
  // Debug trace ("BEGIN: MonitorStatus()\n"); null in the release build.
  std::function<void(const char* line)> trace;
  // False: Initialize starts no threads, and the caller runs MonitorStatus
  // itself (tests of the pass, the benchmark). The service leaves it true.
  bool startThreads = true;
};

class CStatusMonitor {
 public:
  explicit CStatusMonitor(const MonitorEnvironment& environment);
  ~CStatusMonitor();
  CStatusMonitor(const CStatusMonitor&) = delete;
  CStatusMonitor& operator=(const CStatusMonitor&) = delete;

  // Engine start: events, settings, discovery, records, the first pass, the
  // threads. False after a reported failure; the service then stops.
  bool Initialize();
  // Signals STOP: the monitor thread ends at its next wait.
  void PostStop();
  // Waits for the threads (the monitor thread up to 3000 ms, then reported,
  // and still waited for: nothing it uses is freed under it), stores the
  // drive list "Device", frees events, records and enclosures. Idempotent.
  void Terminate();

  // The enclosure count N (0-10); it grows when an enclosure is found while
  // the service runs. GetStatus fills response->Count records, never more
  // than 10: a buffer of 10 records always holds them.
  uint32_t RecordCount();

  // Pipe command 0: fills response and copies the N records into records
  // (which must hold N records; may be null when N is 0).
  void GetStatus(PIPERESPONSE* response, KOVANINFO* records);
  // The same; records.size() must be at least N.
  void GetStatus(PIPERESPONSE* response, std::span<KOVANINFO> records) { GetStatus(response, records.data()); }
  // Pipe command 2, and the last step of commands 1, 4, 5.
  void PostRefresh(PIPERESPONSE* response);
  // Pipe command 3.
  void PostBuzzerOff(PIPERESPONSE* response);
  // Windows reported a new disk device (or the simulator a new scenario):
  // the next pass, at most 3000 ms after the last, looks for new enclosures
  // and probes the given-up ones. Any thread.
  void PostDeviceArrival();
#if !KOVAN_MONITOR_EDITION
  // Pipe commands 4 and 5 (the caller then runs PostRefresh). Return true.
  bool StartActiveRepair(PIPERESPONSE* response);
  bool StopActiveRepair(PIPERESPONSE* response);
#endif

  // The single settings operations of command 1 (each under the lock); the
  // request handler (service/pipe) runs them in their order. What they take
  // comes checked from the edge where it entered: milliseconds within
  // kMinInterval..kMaxInterval (ClampInterval), every text ending inside its
  // field. In the monitor edition StoreInterval also signals REFRESH (the
  // whole of command 1 there).
  void StoreInterval(uint32_t milliseconds, PIPERESPONSE* response);
#if !KOVAN_MONITOR_EDITION
  void SetSchedule(const SCHEDULEINFO& schedule);  // clears the fired mark on a new switch, hour or minute
  void StoreSchedule(const SCHEDULEINFO& schedule, PIPERESPONSE* response);
  void ApplySetting(const SETTINGINFO& setting);  // to the mail sender; becomes the engine's copy
  void StoreMailSetting(const SETTINGINFO& setting, PIPERESPONSE* response);
  void SetTempShutdown(uint32_t on);
  void StoreTempShutdown(uint32_t on, PIPERESPONSE* response);
#endif

  // One monitoring pass (the monitor thread's; also callable by tests).
  bool MonitorStatus();
  // Milliseconds from now until base ms after the last pass's end, plus the
  // expected pass length when add is set; at most interval + 3000.
  uint32_t NextWait(uint32_t base, bool add);

  // For tests and the benchmark: passes run so far, the copy of the response
  // block, and the time the last pass held the lock (ms of the clock).
  uint64_t PassCount();
  uint64_t LastLockNanoseconds();  // real time the last pass held the engine's lock
  PIPERESPONSE Snapshot();
  std::vector<KOVANINFO> Records();
  bool ScheduleFired();
  // Whether the calling thread holds the engine's lock (checks of what runs
  // under it).
  bool LockHeldByCallingThread();
  // Sets ID and ErrorID (tests of the counters' wrap).
  void SetCountersForTest(uint32_t recordId, uint32_t errorId);

 private:
  void MonitorThread();
  void ScheduleThread();

  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

}  // namespace kovan
