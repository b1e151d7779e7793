// What the pipe server needs from the monitor engine. The engine's request
// operations take the engine's lock themselves and end by copying the
// engine's response block into the caller's response.
#pragma once

#include <cstdint>

#include "common/records.h"

namespace kovan {

class IPipeEngine {
 public:
  virtual ~IPipeEngine() = default;

  // Engine start on the service thread: settings, discovery, first pass,
  // threads. False after the engine has reported the failure.
  virtual bool Initialize() = 0;
  // Asks the engine's threads to end (safe when Initialize failed).
  virtual void PostStop() = 0;
  // Waits for the threads and stores the device list.
  virtual void Terminate() = 0;

  // Enclosure records the engine holds (N); fixed once Initialize returned.
  virtual uint32_t RecordCount() = 0;

  // Command 0: status snapshot; also copies the N records into records.
  virtual void GetStatus(PIPERESPONSE* response, KOVANINFO* records) = 0;
  // Command 2, and the last step of commands 1, 4 and 5.
  virtual void PostRefresh(PIPERESPONSE* response) = 0;
  // Command 3.
  virtual void PostBuzzerOff(PIPERESPONSE* response) = 0;

  // Command 1, step by step. The monitor edition has only the interval: its
  // StoreInterval clamps, stores, signals the refresh and answers in one
  // operation under the engine's lock.
  virtual void StoreInterval(uint32_t milliseconds, PIPERESPONSE* response) = 0;
#if !KOVAN_MONITOR_EDITION
  // Sets the schedule in memory; clears the schedule's fired mark when the
  // switch, the hour or the minute differ from the current schedule.
  virtual void SetSchedule(const SCHEDULEINFO& schedule) = 0;
  virtual void StoreSchedule(const SCHEDULEINFO& schedule, PIPERESPONSE* response) = 0;
  // Hands the mail settings to the mail sender; they become the current ones.
  virtual void ApplySetting(const SETTINGINFO& setting) = 0;
  virtual void StoreMailSetting(const SETTINGINFO& setting, PIPERESPONSE* response) = 0;
  virtual void SetTempShutdown(uint32_t on) = 0;
  virtual void StoreTempShutdown(uint32_t on, PIPERESPONSE* response) = 0;

  // Commands 4 and 5: the enclosure commands on the server's thread under
  // the engine's lock.
  virtual void StartActiveRepair(PIPERESPONSE* response) = 0;
  virtual void StopActiveRepair(PIPERESPONSE* response) = 0;
#endif
};

}  // namespace kovan
