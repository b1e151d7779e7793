// The enclosure operations of the monitor engine: discovery over drives 0 to
// 9, the record array, the poll of one enclosure with its single retry, the
// buzzer-off pass and the Active Repair loops. The engine (CStatusMonitor)
// owns the table and the records and calls these with or without its lock as
// its own rules say; these functions never take the engine's lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/records.h"
#include "service/enclosure/drive_access.h"
#include "service/enclosure/kovan_status.h"

namespace kovan {

// What the operations need from the running service. Any member may be left
// empty: sleep then waits for real, the others do nothing.
struct EnclosureEnv {
  // Reports SERVICE_START_PENDING with the given wait hint (ms).
  std::function<void(uint32_t waitHintMs)> reportStartPending;
  // Waits ms milliseconds (the 1000 ms retry pause).
  std::function<void(uint32_t ms)> sleep;
  // Writes a line to the debugger output (OutputDebugStringA).
  std::function<void(const char* line)> debugOutput;
  // Debug trace; does nothing in the release build.
  std::function<void(const char* line)> trace;
};

inline constexpr uint32_t kStartPendingHintMs = 3000;
inline constexpr uint32_t kRetryPauseMs = 1000;

// The engine's table: slots 0 to count-1 hold the enclosures, those found at
// the start in ascending drive number, those found later in the slots after
// them; a slot is emptied while the service has its enclosure given up;
// count never shrinks. The enclosures are shared, so that a copy of the table
// taken under the engine's lock can address them without it.
struct EnclosureTable {
  std::array<std::shared_ptr<CKovanStatus>, kMaxEnclosures> slot;
  unsigned count = 0;
};

// What one poll leaves for the engine, copied under the enclosure's command
// lock before the poll lets go of it: the error that gives the enclosure up
// (0: none) and the status area as read.
struct EnclosureReading {
  uint32_t error = 0;
  uint8_t area[kStatusAreaSize] = {};
};

// Probes drives 0 to 9 and fills the table; clears *response and stores the
// enclosure count in it. False only when an enclosure object cannot be
// allocated (reported under MSG_START_ERROR).
bool DetectEnclosures(IDriveAccess& drives, EnclosureTable& table, PIPERESPONSE& response, const EnclosureEnv& env);

// Identifies one drive as discovery does: a known enclosure model (its
// firmware supported or not) gives a new object, with the status block read
// in the manager edition; anything else gives null. *allocFailed is set when
// the object cannot be allocated (reported under reportId).
std::unique_ptr<CKovanStatus> DetectEnclosure(IDriveAccess& drives, unsigned drive, const EnclosureEnv& env,
                                              uint32_t reportId, bool* allocFailed);

// The probe of a given-up enclosure: a new object for the drive that
// identifies as model (the record's, 40 characters) with supported firmware
// and answers one status read. Nothing is reported and nothing retried: the
// caller probes again later. Null when it does not answer so; else the
// object, its reading in *reading.
std::unique_ptr<CKovanStatus> ProbeEnclosure(IDriveAccess& drives, unsigned drive, const char* model,
                                             EnclosureReading* reading);

// The identification part of an enclosure's record (drive, model, revision,
// supported), as the records are built at the start.
void FillRecordIdentity(const CKovanStatus& enclosure, KOVANINFO& record, const EnclosureEnv& env);

// Builds the zeroed record array (kMaxEnclosures records, so that enclosures
// found later have theirs; the first count with identification filled in); sets ID and the summary's ErrorID of
// *response to 0. False only on an allocation failure (reported under MSG_START_ERROR); *records is untouched then.
bool CreateRecords(const EnclosureTable& table, std::unique_ptr<KOVANINFO[]>& records, PIPERESPONSE& response,
                   const EnclosureEnv& env);

// The poll of one (supported) enclosure: skip rules by array status, the
// pause command in rebuild pause (manager edition), ReadStatus with one retry
// after 1000 ms and reports under MSG_ACCESS_ERROR. It starts from no error, and
// a drive that can no longer be opened fails with error 2. m_dwError other
// than 0 afterwards means the enclosure is to be given up; a poll whose read
// succeeds leaves it 0. Any thread but one at a time per enclosure, without
// the engine's lock. The second form also copies the outcome into *reading.
void PollEnclosure(CKovanStatus& enclosure, const EnclosureEnv& env);
void PollEnclosure(CKovanStatus& enclosure, const EnclosureEnv& env, EnclosureReading* reading);

// One buzzer-off pass over the table (the engine's copy). Without the
// engine's lock.
void BuzzerOff(EnclosureTable& table, const EnclosureEnv& env);

#if !KOVAN_MONITOR_EDITION
// Pipe commands 4 and 5: Active Repair start or stop on every enclosure that
// is neither rebuilding nor in rebuild pause, judged under each enclosure's
// command lock. Called on a copy of the table without the engine's lock, so
// a slow enclosure holds up only this command; the caller fills the
// response afterwards.
void StartActiveRepair(EnclosureTable& table);
void StopActiveRepair(EnclosureTable& table);

// The scheduled start: Active Repair start on every enclosure, whatever its
// status. Monitor thread, on a copy of the table without the engine's lock.
void ScheduledActiveRepairStart(EnclosureTable& table);
#endif

}  // namespace kovan
