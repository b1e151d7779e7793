// The case block: the answer to vendor read 0xE4 (record bytes 392-419),
// with one status byte and one sensor block per case bay. Every position and
// bit of the block is named here; the service's summary, the status window
// and the simulator read and write the block through these names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/edition.h"

namespace kovan {

inline constexpr uint8_t kCaseBlockLength = 28;
inline constexpr unsigned kCaseBays = 4;

// Positions inside the block (0 read code, 1 length, footer at 26-27).
namespace case_block {
inline constexpr size_t kBayStatus = 2;  // four bay status bytes, bay 1 to 4
inline constexpr size_t kSensor = 6;     // four sensor blocks, bay 1 to 4
inline constexpr size_t kSensorLength = 5;
}  // namespace case_block
static_assert(case_block::kSensor + kCaseBays * case_block::kSensorLength + 2 == kCaseBlockLength);

// Bits of a bay status byte: bit 7 says the byte reports (for the status
// window: the case is present), bits 5-6 name the bay (hard disk 1 to 4) the
// report belongs to, bits 0-4 the faults.
inline constexpr uint8_t kBayReports = 0x80;
inline constexpr uint8_t kBayFan1 = 0x01;
inline constexpr uint8_t kBayFan2 = 0x02;
inline constexpr uint8_t kBayTemperature = 0x04;
inline constexpr uint8_t kBay5V = 0x08;
inline constexpr uint8_t kBay12V = 0x10;
inline constexpr uint8_t kBayPower = kBay5V | kBay12V;
inline constexpr unsigned kBayShift = 5;
inline constexpr uint8_t kBayMask = 0x03;

// The faults that make a case error, in both editions: a failed fan is as
// much a fault of the case as its temperature or a supply line.
inline constexpr uint8_t kBayCaseFaults = kBayFan1 | kBayFan2 | kBayTemperature | kBayPower;

// The bay (0-3) a status byte reports for.
inline constexpr unsigned BayOfStatus(uint8_t status) { return (status >> kBayShift) & kBayMask; }

// A status byte that reports faults (some of bits 0-4) for bay 0-3.
inline constexpr uint8_t BayStatusByte(unsigned bay, uint8_t faults) {
  return static_cast<uint8_t>(kBayReports | ((bay & kBayMask) << kBayShift) | faults);
}

// The byte reports, and some of the given fault bits are set.
inline constexpr bool BayReports(uint8_t status, uint8_t faults) {
  return (status & kBayReports) != 0 && (status & faults) != 0;
}

// The byte reports a case error.
inline constexpr bool IsBayFault(uint8_t status) { return BayReports(status, kBayCaseFaults); }

// Bytes of a sensor block. Fans are tachometer values, shown as 1350000 /
// (2 x value) revolutions per minute; the second fan is shown by the
// monitor edition only. The 12 V line counts in 0.0608 V, the 5 V line in
// 0.02688 V.
namespace sensor {
inline constexpr size_t kFan1 = 0;
inline constexpr size_t kFan2 = 1;
inline constexpr size_t kTemperature = 2;  // degrees Celsius
inline constexpr size_t k12V = 3;
inline constexpr size_t k5V = 4;
}  // namespace sensor
inline constexpr uint8_t kSensorNoReading = 255;  // fan and temperature

}  // namespace kovan
