// SUMMARYENTRY, the summary of one enclosure slot, and SUMMARYINFO, the 16
// entries with their change counter. Every field, bit and mask of an entry is
// named here for both editions (7-byte entries with an alarm byte in the
// manager edition, 6-byte entries without it in the monitor edition); the
// engine builds entries and the tray program, the pipe client and the
// status window read them through these names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/edition.h"
#include "common/kovan_info.h"

namespace kovan {

#pragma pack(push, 1)

// One summary entry per enclosure slot.
struct SUMMARYENTRY {
  uint8_t byState;    // bits 4-7 status code, bits 0-3 drive
  uint8_t byHddCase;  // hard disk error bits 0-1 (monitor: 0-3), case error per bay in bits 4-7
#if !KOVAN_MONITOR_EDITION
  uint8_t byAlarm;  // bit 0 Active Repair error, bit 1 temperature, bit 2 power supply
#endif
  uint32_t dwError;  // access error with which the enclosure was given up in this pass
};

struct SUMMARYINFO {
  uint32_t ErrorID;  // summary change counter
  SUMMARYENTRY Entry[kSummarySlots];
};

#pragma pack(pop)

inline constexpr size_t kSummaryEntrySize = kMonitorEdition ? 6 : 7;
inline constexpr size_t kManagerSummaryEntrySize = 7;
inline constexpr size_t kMonitorSummaryEntrySize = 6;
inline constexpr size_t kSummarySize = kMonitorEdition ? 100 : 116;

static_assert(sizeof(SUMMARYENTRY) == kSummaryEntrySize);
static_assert(sizeof(SUMMARYINFO) == kSummarySize);
static_assert(offsetof(SUMMARYENTRY, byState) == 0);
static_assert(offsetof(SUMMARYENTRY, byHddCase) == 1);
#if !KOVAN_MONITOR_EDITION
static_assert(offsetof(SUMMARYENTRY, byAlarm) == 2);
static_assert(offsetof(SUMMARYENTRY, dwError) == 3);
#else
static_assert(offsetof(SUMMARYENTRY, dwError) == 2);
#endif
static_assert(offsetof(SUMMARYINFO, ErrorID) == 0);
static_assert(offsetof(SUMMARYINFO, Entry) == 4);

// byState: the status code (the array status code, 14 degrading since the
// start, 15 firmware not supported) and the physical drive number.
inline constexpr unsigned kEntryCodeShift = 4;
inline constexpr uint8_t kEntryDriveMask = 0x0F;
inline constexpr uint8_t EntryState(uint8_t code, unsigned drive) {
  return static_cast<uint8_t>((code << kEntryCodeShift) | (drive & kEntryDriveMask));
}
inline constexpr uint8_t EntryCode(const SUMMARYENTRY& e) { return static_cast<uint8_t>(e.byState >> kEntryCodeShift); }
inline constexpr unsigned EntryDrive(const SUMMARYENTRY& e) { return e.byState & kEntryDriveMask; }

// byHddCase: bit k the error of hard disk k+1 (the manager edition has
// disks 1 and 2 only), bits 4-7 the case error reported for bay 0-3.
inline constexpr unsigned kEntryHddDisks = kMonitorEdition ? 4 : 2;
inline constexpr uint8_t EntryHddError(unsigned disk) { return static_cast<uint8_t>(1u << disk); }
inline constexpr uint8_t EntryCaseError(unsigned bay) { return static_cast<uint8_t>(0x10u << (bay & kBayMask)); }
inline constexpr uint8_t kEntryHddErrors = kMonitorEdition ? 0x0F : 0x03;

// byAlarm (manager edition).
inline constexpr uint8_t kAlarmActiveRepairError = 0x01;
inline constexpr uint8_t kAlarmTemperature = 0x02;
inline constexpr uint8_t kAlarmPower = 0x04;

// The alarm byte of an entry; 0 in the monitor edition, which has none.
inline constexpr uint8_t EntryAlarm(const SUMMARYENTRY& e) {
#if KOVAN_MONITOR_EDITION
  (void)e;
  return 0;
#else
  return e.byAlarm;
#endif
}

// An entry of zero bytes: no enclosure in the slot.
inline constexpr bool IsEmptyEntry(const SUMMARYENTRY& e) {
  return e.byState == 0 && e.byHddCase == 0 && EntryAlarm(e) == 0 && e.dwError == 0;
}

}  // namespace kovan
