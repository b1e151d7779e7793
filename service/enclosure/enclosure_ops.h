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

// The engine's table: slots 0 to count-1 hold the enclosures in ascending
// drive number; a slot is emptied when the service gives its enclosure up;
// count never shrinks.
struct EnclosureTable {
  std::array<std::unique_ptr<CKovanStatus>, kMaxEnclosures> slot;
  unsigned count = 0;
};

// Probes drives 0 to 9 and fills the table; clears *response and stores the
// enclosure count in it. False only when an enclosure object cannot be
// allocated (reported under MSG_START_ERROR).
bool DetectEnclosures(IDriveAccess& drives, EnclosureTable& table, PIPERESPONSE& response, const EnclosureEnv& env);

// Builds the zeroed record array (count records) with identification filled
// in; sets ID and the summary's ErrorID of *response to 0. False only on an
// allocation failure (reported under MSG_START_ERROR); *records is untouched then.
bool CreateRecords(const EnclosureTable& table, std::unique_ptr<KOVANINFO[]>& records, PIPERESPONSE& response,
                   const EnclosureEnv& env);

// The poll of one (supported) enclosure: skip rules by array status, the
// pause command in rebuild pause (manager edition), ReadStatus with one retry
// after 1000 ms and reports under MSG_ACCESS_ERROR. It starts from no error, and
// a drive that can no longer be opened fails with error 2. m_dwError other
// than 0 afterwards means the enclosure is to be given up; a poll whose read
// succeeds leaves it 0. Monitor thread, without the engine's lock.
void PollEnclosure(CKovanStatus& enclosure, const EnclosureEnv& env);

// One buzzer-off pass over the table. Monitor thread, without the engine's lock.
void BuzzerOff(EnclosureTable& table, const EnclosureEnv& env);

#if !KOVAN_MONITOR_EDITION
// Pipe commands 4 and 5: Active Repair start or stop on every enclosure that
// is neither rebuilding nor in rebuild pause. Called with the engine's lock
// held; the caller fills the response afterwards.
void StartActiveRepair(EnclosureTable& table);
void StopActiveRepair(EnclosureTable& table);

// The scheduled start: Active Repair start on every enclosure, whatever its
// status. Monitor thread, with the engine's lock held.
void ScheduledActiveRepairStart(EnclosureTable& table);
#endif

}  // namespace kovan
