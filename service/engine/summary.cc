#include "service/engine/summary.h"

#include <cstring>

namespace kovan {
namespace {

bool Both(uint8_t byte, uint8_t a, uint8_t b) { return (byte & a) != 0 && (byte & b) != 0; }

}  // namespace

bool CheckCaseBay(uint8_t bay, SUMMARYENTRY& entry) {
  // The manager edition leaves the fan bits to the tray program's detail view.
  constexpr uint8_t kCounted = kMonitorEdition ? (kBayFan1 | kBayFan2 | kBayTemperature | kBay5V | kBay12V)
                                               : (kBayTemperature | kBay5V | kBay12V);
  if ((bay & kBayReports) == 0 || (bay & kCounted) == 0) return false;
  entry.byHddCase = static_cast<uint8_t>(entry.byHddCase | (0x10u << ((bay >> 5) & 0x03)));
  return true;
}

bool IsTempError(const uint8_t* caseBlock) {
  for (int i = 0; i < 4; ++i) {
    if (Both(caseBlock[2 + i], kBayReports, kBayTemperature)) return true;
  }
  return false;
}

bool IsPowerError(const uint8_t* caseBlock) {
  for (int i = 0; i < 4; ++i) {
    if (Both(caseBlock[2 + i], kBayReports, kBay5V | kBay12V)) return true;
  }
  return false;
}

SUMMARYENTRY MonitoredEntry(const uint8_t* a, unsigned drive) {
  SUMMARYENTRY e;
  std::memset(&e, 0, sizeof e);
  e.byState = static_cast<uint8_t>(((a[area_byte::kStatus] & 0x0F) << 4) | (drive & 0x0F));
  uint8_t hdd = 0;
  if (Both(a[area_byte::kHddFlags12], 0x80, 0x10)) hdd |= 0x01;
  if (Both(a[area_byte::kHddFlags12], 0x08, 0x01)) hdd |= 0x02;
  if constexpr (kMonitorEdition) {
    if (Both(a[area_byte::kHddFlags34], 0x80, 0x10)) hdd |= 0x04;
    if (Both(a[area_byte::kHddFlags34], 0x08, 0x01)) hdd |= 0x08;
  }
  e.byHddCase = hdd;
  // The manager edition looks at the first two bays only; the monitor edition
  // at all four.
  const int bays = kMonitorEdition ? 4 : 2;
  for (int i = 0; i < bays; ++i) CheckCaseBay(a[area_byte::kBayStatus + i], e);
#if !KOVAN_MONITOR_EDITION
  uint8_t alarm = 0;
  if (IsTempError(a + area_byte::kCaseBlock)) alarm |= kAlarmTemperature;
  if (IsPowerError(a + area_byte::kCaseBlock)) alarm |= kAlarmPower;
  if (ActiveRepairState(a[area_byte::kActiveRepair]) == kActiveRepairError) alarm |= kAlarmActiveRepairError;
  e.byAlarm = alarm;
#endif
  return e;
}

SUMMARYENTRY NotSupportedEntry(unsigned drive) {
  SUMMARYENTRY e;
  std::memset(&e, 0, sizeof e);
  e.byState = static_cast<uint8_t>(0xF0 | (drive & 0x0F));
  return e;
}

SUMMARYENTRY GivenUpEntry(unsigned drive, uint32_t error) {
  SUMMARYENTRY e;
  std::memset(&e, 0, sizeof e);
  e.byState = static_cast<uint8_t>(drive & 0x0F);
  e.dwError = error;
  return e;
}

}  // namespace kovan
