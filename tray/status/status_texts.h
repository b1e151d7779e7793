// Texts of the status window that do not depend on its controls: the text
// form of the message formatter, capacities, and the record fields as the
// tree and the detail pane read them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "common/message_format.h"
#include "common/records.h"
#include "common/report.h"
#include "common/tray_message_ids.h"

namespace kovan::status {

// printf into a std::string.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text form of the message formatter: always leaves a text. On failure
// the text is "ID %d:Error %d" (id, error number); the error is returned.
uint32_t MessageText(IMessageSource& source, std::string* out, uint32_t id, std::span<const MsgArg> args = {});

template <class... A>
std::string Message(IMessageSource& source, uint32_t id, const A&... inserts) {
  const std::array<MsgArg, sizeof...(A)> args{MsgArg(inserts)...};
  std::string text;
  MessageText(source, &text, id, args);
  return text;
}

// "Error(%d): " and the platform's text for error (or the ID fall-back).
std::string AccessErrorText(IMessageSource& source, uint32_t error);

// A 64-bit count of 512-byte sectors, given as its two halves, as text in the
// largest unit whose number is at least 10.
std::string FormatCapacity(uint32_t high, uint32_t low);
// The same from eight big-endian bytes.
std::string FormatCapacityAt(const uint8_t* bytes);

// Record fields as the status window reads them.
inline uint8_t ArrayStatus(const KOVANINFO& r) { return RecordBytes(r)[rec::kStatus] & 0x0F; }
inline uint8_t RaidLevel(const KOVANINFO& r) { return (RecordBytes(r)[rec::kStatus] >> 4) & 0x07; }
inline uint8_t ProgressValue(const KOVANINFO& r) { return RecordBytes(r)[rec::kProgress]; }
#if !KOVAN_MONITOR_EDITION
inline uint8_t ActiveRepairState(const KOVANINFO& r) { return RecordBytes(r)[rec::kActiveRepair] >> 6; }
#endif
inline uint8_t BayStatus(const KOVANINFO& r, unsigned index) { return RecordBytes(r)[rec::kBayStatus + index]; }
inline const uint8_t* SensorBlock(const KOVANINFO& r, unsigned index) {
  return RecordBytes(r) + rec::kSensor + rec::kSensorLength * index;
}
inline const uint8_t* HddBlock(const KOVANINFO& r, unsigned bay) { return RecordBytes(r) + rec::kHddInfo[bay]; }

// Rebuild progress in percent: value / 256 * 100.
inline double ProgressPercent(const KOVANINFO& r) { return ProgressValue(r) / 256.0 * 100.0; }

// The state bits of a bay moved into the high nibble: bit 4 connected, bit 5
// being rebuilt, bit 6 main drive, bit 7 error.
inline uint8_t HddStateBits(const KOVANINFO& r, unsigned bay) { return static_cast<uint8_t>(HddFlags(r, bay) << 4); }
inline constexpr uint8_t kStateConnected = 0x10;
inline constexpr uint8_t kStateRebuilding = 0x20;
inline constexpr uint8_t kStateMain = 0x40;
inline constexpr uint8_t kStateError = 0x80;

// Case bay status byte.
inline constexpr uint8_t kBayPresent = 0x80;
inline constexpr uint8_t kBayFan1 = 0x01;
inline constexpr uint8_t kBayFan2 = 0x02;
inline constexpr uint8_t kBayTemperature = 0x04;
inline constexpr uint8_t kBay5V = 0x08;
inline constexpr uint8_t kBay12V = 0x10;
inline constexpr unsigned BayOfStatus(uint8_t status) { return (status >> 5) & 0x03; }

// The bits of a case bay status byte that make it a case fault: the
// manager edition's tree marks temperature and voltage faults, the monitor
// edition's also fan faults.
inline constexpr uint8_t kBayFaults =
    kMonitorEdition ? (kBayFan1 | kBayFan2 | kBayTemperature | kBay5V | kBay12V) : (kBayTemperature | kBay5V | kBay12V);

#if !KOVAN_MONITOR_EDITION
// Summary bits read by the detail pane (the monitor edition's reads none).
inline constexpr uint8_t kSummaryHdd1Error = 0x01;
inline constexpr uint8_t kSummaryHdd2Error = 0x02;
inline constexpr uint8_t kAlarmTemperature = 0x02;
inline constexpr uint8_t kAlarmPower = 0x04;
#endif

}  // namespace kovan::status
