/*
 * Builds two enclosure records byte by byte in memory and sets a summary that agrees with them, so
 * that a window can show them without a service. Enclosure() gives a healthy record with two
 * disks, using PutFrame and PutDisk; the constructor then overwrites the bytes in which the two
 * differ. Records and summary are filled separately, so a changed fault has to be entered in both.
 * Entry 0 belongs to the first record (drive 1), entry 1 to the second (drive 3).
 */
#include "tests/status_window/win32/demo_link.h"

#include <cstring>

namespace kovan::status {
namespace {

// The blanks go in first: memcpy brings no terminator, so shorter texts end up padded. Neither
// text is checked for length, so it must fit its field.
void PutDisk(KOVANINFO& r, unsigned bay, const char* model, const char* revision, uint64_t sectors) {
  uint8_t* block = RecordBytes(r) + rec::kHddInfo[bay];
  std::memset(block, ' ', hdd_info::kRevision + hdd_info::kRevisionLength);
  std::memcpy(block + hdd_info::kModel, model, std::strlen(model));
  std::memcpy(block + hdd_info::kRevision, revision, std::strlen(revision));
  WriteBigEndian64(block + hdd_info::kCapacity, sectors);
}

// The read code, length and footer of a block at a record position.
void PutFrame(uint8_t* b, size_t at, uint8_t code, uint8_t length) {
  // The length counts the whole block with its two footer bytes: with length 16 they land at
  // offsets 14 and 15.
  b[at + vendor::kCode] = code;
  b[at + vendor::kLength] = length;
  b[at + length - 2] = vendor::kFooter0;
  b[at + length - 1] = vendor::kFooter1;
}

KOVANINFO Enclosure(uint8_t drive) {
  KOVANINFO r{};
  uint8_t* b = RecordBytes(r);
  r.byDrive = drive;
  CopyField(r.szModel, "TORVENIX NAVLIX-U2R                      ");
  CopyField(r.szRevision, "1.20    ");
  r.bSupported = 1;
  PutFrame(b, rec::kStatusBlock, kReadStatus, kStatusBlockLength);
  b[rec::kHddBlock12 + vendor::kCode] = kReadHdd12;
  b[rec::kHddBlock12 + vendor::kLength] = kHddBlockLength;
  b[rec::kHddBlock34 + vendor::kCode] = kReadHdd34;
  b[rec::kHddBlock34 + vendor::kLength] = kHddBlockLength;
  b[rec::kCaseBlock + vendor::kCode] = kReadCase;
  b[rec::kCaseBlock + vendor::kLength] = kCaseBlockLength;
  // This holds just the bay number; the constructor replaces it for the three bays that have a
  // case.
  for (unsigned s = 0; s < kCaseBays; ++s) b[rec::kBayStatus + s] = static_cast<uint8_t>(s << kBayShift);
  for (unsigned s = 0; s < kCaseBays; ++s) {
    uint8_t* sensor = b + rec::kSensor + rec::kSensorLength * s;
    sensor[sensor::kFan1] = 100;  // 6750 RPM
    sensor[sensor::kFan2] = 100;
    sensor[sensor::kTemperature] = 38;
    sensor[sensor::k12V] = 197;  // 11.98 V
    sensor[sensor::k5V] = 186;   // 5.00 V
  }
  b[rec::kArrayBlock + vendor::kCode] = kReadArray;
  b[rec::kArrayBlock + vendor::kLength] = kArrayAnswerLong;
  // One disk's capacity, because the constructor makes both arrays RAID1, where the second disk
  // mirrors the first.
  WriteBigEndian64(b + rec::kArrayCapacity, 976773168);
  PutDisk(r, 0, "HDS725050KLAT80", "K2AOA51A", 976773168);
  PutDisk(r, 1, "HDS725050KLAT80", "K2AOA51A", 976773168);
  return r;
}

}  // namespace

CDemoLink::CDemoLink() {
  KOVANINFO a = Enclosure(1);
  uint8_t* pa = RecordBytes(a);
  pa[rec::kStatus] = StatusByte(kStatusRebuilding, kRaid1);
  pa[rec::kHddFlags12] = HddFlagsByte(kHddConnected | kHddMain, kHddConnected | kHddRebuilding);
  pa[rec::kProgress] = 128;  // 50 %
  pa[rec::kBayStatus + 0] = BayStatusByte(0, 0);

  KOVANINFO b = Enclosure(3);
  uint8_t* pb = RecordBytes(b);
  pb[rec::kStatus] = StatusByte(kStatusDegrading, kRaid1);
  pb[rec::kHddFlags12] = HddFlagsByte(kHddConnected | kHddMain, kHddConnected | kHddError);  // disk 2 failed
  pb[rec::kHddFlags34] = HddFlagsByte(kHddConnected, 0);                                     // a disk 3 connected
  PutDisk(b, 2, "HDS725050KLAT80", "K2AOA51A", 976773168);
  pb[rec::kBayStatus + 0] = BayStatusByte(0, 0);
  pb[rec::kBayStatus + 1] = BayStatusByte(1, kBayTemperature);  // case of disk 2
  pb[rec::kSensor + rec::kSensorLength * 1 + sensor::kTemperature] = 71;
  // The braces copy a and b, so a later write through pa or pb would not reach the link.
  SetRecords({a, b});
  interval = 10000;
  summary.ErrorID = 2;
  summary.Entry[0].byState = EntryState(kStatusRebuilding, 1);
  summary.Entry[1].byState = EntryState(kStatusDegrading, 3);
  // Disks and bays count from 0 here: 1 means HDD2 and its case.
  summary.Entry[1].byHddCase = EntryHddError(1) | EntryCaseError(1);
  summary.Entry[1].byAlarm = kAlarmTemperature;
}

}  // namespace kovan::status
