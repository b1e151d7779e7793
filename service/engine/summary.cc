#include "service/engine/summary.h"

#include <cstring>

namespace kovan {
namespace {

// Both bits of the nibble set: the disk is connected and in error.
bool HddInError(const StatusView& area, unsigned disk) {
  return (area.HddFlags(disk) & (kHddConnected | kHddError)) == (kHddConnected | kHddError);
}

bool AnyBay(const uint8_t* caseBlock, uint8_t faults) {
  for (unsigned i = 0; i < kCaseBays; ++i) {
    if (BayReports(caseBlock[case_block::kBayStatus + i], faults)) return true;
  }
  return false;
}

}  // namespace

bool CheckCaseBay(uint8_t bay, SUMMARYENTRY& entry) {
  if (!IsBayFault(bay)) return false;
  entry.byHddCase = static_cast<uint8_t>(entry.byHddCase | EntryCaseError(BayOfStatus(bay)));
  return true;
}

bool IsTempError(const uint8_t* caseBlock) { return AnyBay(caseBlock, kBayTemperature); }

bool IsPowerError(const uint8_t* caseBlock) { return AnyBay(caseBlock, kBayPower); }

SUMMARYENTRY MonitoredEntry(const uint8_t* statusArea, unsigned drive) {
  const StatusView a(statusArea);
  SUMMARYENTRY e;
  std::memset(&e, 0, sizeof e);
  e.byState = EntryState(a.ArrayStatus(), drive);
  uint8_t hdd = 0;
  // The manager edition reports hard disks 1 and 2 only; the monitor edition
  // all four.
  for (unsigned disk = 0; disk < kEntryHddDisks; ++disk) {
    if (HddInError(a, disk)) hdd |= EntryHddError(disk);
  }
  e.byHddCase = hdd;
  // Every bay byte: a fault of any bay, fans included, is the case bit of
  // the bay it names (the manager edition's temperature and supply faults
  // also set their alarm bits below).
  for (unsigned i = 0; i < kCaseBays; ++i) CheckCaseBay(a.BayStatus(i), e);
#if !KOVAN_MONITOR_EDITION
  uint8_t alarm = 0;
  if (IsTempError(a.CaseBlock())) alarm |= kAlarmTemperature;
  if (IsPowerError(a.CaseBlock())) alarm |= kAlarmPower;
  if (a.ActiveRepairState() == kActiveRepairError) alarm |= kAlarmActiveRepairError;
  e.byAlarm = alarm;
#endif
  return e;
}

SUMMARYENTRY NotSupportedEntry(unsigned drive) {
  SUMMARYENTRY e;
  std::memset(&e, 0, sizeof e);
  e.byState = EntryState(kStatusNotSupported, drive);
  return e;
}

SUMMARYENTRY GivenUpEntry(unsigned drive, uint32_t error) {
  SUMMARYENTRY e;
  std::memset(&e, 0, sizeof e);
  e.byState = EntryState(kStatusNormal, drive);
  e.dwError = error;
  return e;
}

}  // namespace kovan
