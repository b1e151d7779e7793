// The summary entry of one enclosure, computed from its status area (the
// copy of record bytes 56 onwards), and the tests on its case bay bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/records.h"

namespace kovan {

// Positions inside the status area (record offset minus 56).
namespace area_byte {
inline constexpr size_t kStatus = rec::kStatus - kStatusAreaOffset;              // 2
inline constexpr size_t kHddFlags12 = rec::kHddFlags12 - kStatusAreaOffset;      // 3
inline constexpr size_t kHddFlags34 = rec::kHddFlags34 - kStatusAreaOffset;      // 4
inline constexpr size_t kCaseBlock = 392 - kStatusAreaOffset;                    // 336
inline constexpr size_t kBayStatus = rec::kBayStatus - kStatusAreaOffset;        // 338
inline constexpr size_t kActiveRepair = rec::kActiveRepair - kStatusAreaOffset;  // 451
}  // namespace area_byte

// Bits of a case bay status byte.
inline constexpr uint8_t kBayReports = 0x80;  // the byte reports errors
inline constexpr uint8_t kBayFan1 = 0x01;
inline constexpr uint8_t kBayFan2 = 0x02;
inline constexpr uint8_t kBayTemperature = 0x04;
inline constexpr uint8_t kBay5V = 0x08;
inline constexpr uint8_t kBay12V = 0x10;

// Bits of byAlarm (manager edition).
inline constexpr uint8_t kAlarmActiveRepairError = 0x01;
inline constexpr uint8_t kAlarmTemperature = 0x02;
inline constexpr uint8_t kAlarmPower = 0x04;

// Active Repair states (bits 6-7 of record byte 507).
inline constexpr uint8_t kActiveRepairIdle = 0;
inline constexpr uint8_t kActiveRepairRunning = 1;
inline constexpr uint8_t kActiveRepairError = 2;
inline constexpr uint8_t kActiveRepairFinished = 3;
inline uint8_t ActiveRepairState(uint8_t byte) { return static_cast<uint8_t>(byte >> 6); }

// If the bay byte reports an error that counts for this edition (manager:
// temperature, 5 V or 12 V; monitor: also the two fans), sets the case bit of
// the bay it names (bits 5-6) in the entry's byHddCase and returns true.
bool CheckCaseBay(uint8_t bay, SUMMARYENTRY& entry);

// caseBlock: the 28-byte answer to read 0xE4 (record offset 392).
bool IsTempError(const uint8_t* caseBlock);   // some bay byte has bits 7 and 2
bool IsPowerError(const uint8_t* caseBlock);  // some bay byte has bit 7 and bit 3 or 4

// The entry of a monitored enclosure: status code and drive, the hard disk
// error bits, the case bits, and (manager edition) the alarm bits. dwError 0.
SUMMARYENTRY MonitoredEntry(const uint8_t* statusArea, unsigned drive);

// The entry of an enclosure whose firmware is not supported.
SUMMARYENTRY NotSupportedEntry(unsigned drive);

// The entry of an enclosure given up in this pass with error.
SUMMARYENTRY GivenUpEntry(unsigned drive, uint32_t error);

}  // namespace kovan
