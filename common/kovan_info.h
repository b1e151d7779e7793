// KOVANINFO, the enclosure status record, and its status area (record bytes
// 56 onwards, which the enclosure object keeps as m_StatusArea). Every block,
// position, bit and mask of the record is named here, once, for both
// editions; the engine, the pipe, the simulator, the tray link and the status
// window read and write the record through these names. Positions inside a
// block are those of the vendor answer (0 read code, 1 length, data, footer
// 0x55 0xAA, in vendor::); the record positions in rec:: are made from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/case_block.h"
#include "common/edition.h"

namespace kovan {

// Vendor read codes: each fills one block of the record.
enum : uint8_t {
  kReadStatus = 0xE1,
  kReadHdd12 = 0xE2,
  kReadHdd34 = 0xE3,
  kReadCase = 0xE4,
  kReadArray = 0xE5,
};

// Lengths of the vendor answers.
inline constexpr uint8_t kStatusBlockLength = 8;                           // 0xE1
inline constexpr uint8_t kHddBlockLength = 164;                            // 0xE2, 0xE3
inline constexpr uint8_t kArrayBlockLength = kMonitorEdition ? 128 : 129;  // room kept for 0xE5
inline constexpr uint8_t kArrayAnswerShort = 128;                          // revision classes 0 and 1
inline constexpr uint8_t kArrayAnswerLong = 129;                           // revision class 2

// Every vendor answer.
namespace vendor {
inline constexpr size_t kCode = 0;
inline constexpr size_t kLength = 1;
inline constexpr size_t kData = 2;
inline constexpr uint8_t kFooter0 = 0x55;  // at length - 2
inline constexpr uint8_t kFooter1 = 0xAA;  // at length - 1
}  // namespace vendor

#pragma pack(push, 1)

// Enclosure status record: 549 bytes in the manager edition, 548 in the
// monitor edition (its array block is always the 128-byte answer).
struct KOVANINFO {
  uint8_t byDrive;     // physical drive number 0-9
  char szModel[41];    // IDENTIFY DEVICE model, 40 characters + NUL
  char szRevision[9];  // IDENTIFY DEVICE firmware revision, 8 characters + NUL
  uint8_t bSupported;  // 1 = firmware revision supported
  uint32_t dwError;    // error with which the service gave the enclosure up
  uint8_t StatusBlock[kStatusBlockLength];
  uint8_t HddBlock12[kHddBlockLength];
  uint8_t HddBlock34[kHddBlockLength];
  uint8_t CaseBlock[kCaseBlockLength];
  uint8_t ArrayBlock[kArrayBlockLength];
};

#pragma pack(pop)

inline constexpr size_t kRecordSize = kMonitorEdition ? 548 : 549;
inline constexpr size_t kManagerRecordSize = 549;
inline constexpr size_t kMonitorRecordSize = 548;

// The status area: the record from its status block to its end (493 or 492
// bytes), the same layout in the enclosure object and in the record.
inline constexpr size_t kStatusAreaOffset = 56;
inline constexpr size_t kStatusAreaSize = kRecordSize - kStatusAreaOffset;

// The status block (answer to 0xE1).
namespace status_block {
inline constexpr size_t kStatus = 2;      // array status code bits 0-3, RAID level bits 4-6
inline constexpr size_t kHddFlags12 = 3;  // disk 1 flags high nibble, disk 2 low nibble
inline constexpr size_t kHddFlags34 = 4;  // disk 3 flags high nibble, disk 4 low nibble
inline constexpr size_t kProgress = 5;    // rebuild progress in 1/256 (status 2 and 3)
}  // namespace status_block

// The status byte.
inline constexpr uint8_t kArrayStatusMask = 0x0F;
inline constexpr unsigned kRaidLevelShift = 4;
inline constexpr uint8_t kRaidLevelMask = 0x07;

// Array status codes (14 is written by the service over a 1 for an
// enclosure already degrading when monitoring began; 15 is used in summary
// entries only).
enum : uint8_t {
  kStatusNormal = 0,
  kStatusDegrading = 1,
  kStatusRebuilding = 2,
  kStatusRebuildPause = 3,
  kStatusSystemPause = 4,
  kStatusSystemStop = 5,
  kStatusDegradedAtStart = 14,
  kStatusNotSupported = 15,
};

// RAID level codes; any other is unknown.
enum : uint8_t {
  kRaid0 = 0,
  kRaid1 = 1,
  kRaid01 = 2,
};

inline constexpr uint8_t StatusByte(uint8_t code, uint8_t level) {
  return static_cast<uint8_t>((code & kArrayStatusMask) | ((level & kRaidLevelMask) << kRaidLevelShift));
}
inline constexpr uint8_t ArrayStatusOf(uint8_t statusByte) { return statusByte & kArrayStatusMask; }
inline constexpr uint8_t RaidLevelOf(uint8_t statusByte) { return (statusByte >> kRaidLevelShift) & kRaidLevelMask; }
// The status byte with its status code replaced, the RAID level kept.
inline constexpr uint8_t WithArrayStatus(uint8_t statusByte, uint8_t code) {
  return static_cast<uint8_t>((statusByte & ~kArrayStatusMask) | (code & kArrayStatusMask));
}

// Hard disk flag bits within a nibble (disk 1 and 3 in the high nibble).
enum : uint8_t {
  kHddConnected = 0x1,
  kHddRebuilding = 0x2,
  kHddMain = 0x4,
  kHddError = 0x8,
};
inline constexpr unsigned kHddDisks = 4;
inline constexpr uint8_t kHddNibbleMask = 0x0F;

// The flag byte of a pair of disks (the first in the high nibble).
inline constexpr uint8_t HddFlagsByte(uint8_t first, uint8_t second) {
  return static_cast<uint8_t>(((first & kHddNibbleMask) << 4) | (second & kHddNibbleMask));
}
// Either disk of a pair connected: the pair's block is worth reading.
inline constexpr uint8_t kHddPairConnected = HddFlagsByte(kHddConnected, kHddConnected);
// The nibble of disk 0-3 from its pair's flag byte.
inline constexpr uint8_t HddNibble(uint8_t flagsByte, unsigned disk) {
  return (disk % 2 == 0) ? static_cast<uint8_t>(flagsByte >> 4) : static_cast<uint8_t>(flagsByte & kHddNibbleMask);
}

// The state bits of a disk: its flag nibble moved into the high four bits,
// as the status window reads them.
enum : uint8_t {
  kHddStateConnected = kHddConnected << 4,
  kHddStateRebuilding = kHddRebuilding << 4,
  kHddStateMain = kHddMain << 4,
  kHddStateError = kHddError << 4,
};

// The hard disk blocks (answers to 0xE2 and 0xE3), each with two disk
// information blocks.
namespace hdd_block {
inline constexpr size_t kInfo[2] = {2, 82};
}  // namespace hdd_block

// A hard disk information block.
inline constexpr size_t kHddInfoLength = 80;
namespace hdd_info {
inline constexpr size_t kModel = 0;  // blank padded, no terminator
inline constexpr size_t kModelLength = 40;
inline constexpr size_t kRevision = 40;  // blank padded, no terminator
inline constexpr size_t kRevisionLength = 8;
inline constexpr size_t kCapacity = 72;  // 512-byte sectors, 64-bit big-endian
}  // namespace hdd_info

// The array block (answer to 0xE5, 128 or 129 bytes).
namespace array_block {
inline constexpr size_t kCapacity = 74;      // 512-byte sectors, 64-bit big-endian
inline constexpr size_t kAlarmFlags = 85;    // bit 4 set: never sounds the tray program's alarm
inline constexpr size_t kActiveRepair = 87;  // bits 6-7: Active Repair state (manager edition)
}  // namespace array_block
inline constexpr uint8_t kNotAlarmable = 0x10;

// Active Repair states (bits 6-7 of the Active Repair byte).
inline constexpr uint8_t kActiveRepairIdle = 0;
inline constexpr uint8_t kActiveRepairRunning = 1;
inline constexpr uint8_t kActiveRepairError = 2;
inline constexpr uint8_t kActiveRepairFinished = 3;
inline constexpr unsigned kActiveRepairShift = 6;
inline constexpr uint8_t ActiveRepairState(uint8_t byte) { return static_cast<uint8_t>(byte >> kActiveRepairShift); }
inline constexpr uint8_t ActiveRepairByte(uint8_t state) {
  return static_cast<uint8_t>((state & 0x03) << kActiveRepairShift);
}

// Where the blocks lie in the record, and the record positions of the fields.
namespace rec {
inline constexpr size_t kStatusBlock = kStatusAreaOffset;                        // 56
inline constexpr size_t kHddBlock12 = kStatusBlock + kStatusBlockLength;         // 64
inline constexpr size_t kHddBlock34 = kHddBlock12 + kHddBlockLength;             // 228
inline constexpr size_t kCaseBlock = kHddBlock34 + kHddBlockLength;              // 392
inline constexpr size_t kArrayBlock = kCaseBlock + kCaseBlockLength;             // 420
inline constexpr size_t kStatus = kStatusBlock + status_block::kStatus;          // 58
inline constexpr size_t kHddFlags12 = kStatusBlock + status_block::kHddFlags12;  // 59
inline constexpr size_t kHddFlags34 = kStatusBlock + status_block::kHddFlags34;  // 60
inline constexpr size_t kProgress = kStatusBlock + status_block::kProgress;      // 61
inline constexpr size_t kHddInfo[kHddDisks] = {kHddBlock12 + hdd_block::kInfo[0], kHddBlock12 + hdd_block::kInfo[1],
                                               kHddBlock34 + hdd_block::kInfo[0], kHddBlock34 + hdd_block::kInfo[1]};
inline constexpr size_t kBayStatus = kCaseBlock + case_block::kBayStatus;          // 394
inline constexpr size_t kSensor = kCaseBlock + case_block::kSensor;                // 398
inline constexpr size_t kSensorLength = case_block::kSensorLength;                 // 5
inline constexpr size_t kArrayCapacity = kArrayBlock + array_block::kCapacity;     // 494
inline constexpr size_t kAlarmable = kArrayBlock + array_block::kAlarmFlags;       // 505
inline constexpr size_t kActiveRepair = kArrayBlock + array_block::kActiveRepair;  // 507
// The flag byte of disk 0-3.
inline constexpr size_t HddFlags(unsigned disk) { return disk < 2 ? kHddFlags12 : kHddFlags34; }
}  // namespace rec

// Position in the status area of a record position from the status block on.
inline constexpr size_t AreaPos(size_t recordOffset) { return recordOffset - kStatusAreaOffset; }

static_assert(rec::kArrayBlock + kArrayBlockLength == kRecordSize);
static_assert(sizeof(KOVANINFO) == kRecordSize);
static_assert(offsetof(KOVANINFO, byDrive) == 0);
static_assert(offsetof(KOVANINFO, szModel) == 1);
static_assert(offsetof(KOVANINFO, szRevision) == 42);
static_assert(offsetof(KOVANINFO, bSupported) == 51);
static_assert(offsetof(KOVANINFO, dwError) == 52);
static_assert(offsetof(KOVANINFO, StatusBlock) == rec::kStatusBlock && rec::kStatusBlock == 56);
static_assert(offsetof(KOVANINFO, HddBlock12) == rec::kHddBlock12 && rec::kHddBlock12 == 64);
static_assert(offsetof(KOVANINFO, HddBlock34) == rec::kHddBlock34 && rec::kHddBlock34 == 228);
static_assert(offsetof(KOVANINFO, CaseBlock) == rec::kCaseBlock && rec::kCaseBlock == 392);
static_assert(offsetof(KOVANINFO, ArrayBlock) == rec::kArrayBlock && rec::kArrayBlock == 420);
static_assert(kStatusAreaSize == (kMonitorEdition ? 492 : 493));
static_assert(rec::kStatus == 58 && rec::kHddFlags12 == 59 && rec::kHddFlags34 == 60 && rec::kProgress == 61);
static_assert(rec::kHddInfo[0] == 66 && rec::kHddInfo[1] == 146 && rec::kHddInfo[2] == 230 && rec::kHddInfo[3] == 310);
static_assert(rec::kBayStatus == 394 && rec::kSensor == 398);
static_assert(rec::kArrayCapacity == 494 && rec::kAlarmable == 505 && rec::kActiveRepair == 507);

// Reads a 64-bit sector count stored as two big-endian 32-bit halves.
inline uint64_t ReadBigEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

inline uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void WriteBigEndian64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

// Byte view of a record (the record is a byte layout; positions in rec::).
inline const uint8_t* RecordBytes(const KOVANINFO& info) { return reinterpret_cast<const uint8_t*>(&info); }
inline uint8_t* RecordBytes(KOVANINFO& info) { return reinterpret_cast<uint8_t*>(&info); }

// The fields of a status area, read through one view whether the area is
// the enclosure object's or a record's. Disks and bays count from 0.
class StatusView {
 public:
  explicit StatusView(const uint8_t* area) : area_(area) {}
  explicit StatusView(const KOVANINFO& info) : area_(RecordBytes(info) + kStatusAreaOffset) {}

  // The byte at a record position (kStatusAreaOffset or later).
  uint8_t At(size_t recordOffset) const { return area_[AreaPos(recordOffset)]; }
  const uint8_t* Bytes(size_t recordOffset) const { return area_ + AreaPos(recordOffset); }

  uint8_t StatusByte() const { return At(rec::kStatus); }
  uint8_t ArrayStatus() const { return ArrayStatusOf(StatusByte()); }
  uint8_t RaidLevel() const { return RaidLevelOf(StatusByte()); }
  uint8_t Progress() const { return At(rec::kProgress); }
  double ProgressPercent() const { return Progress() / 256.0 * 100.0; }
  uint8_t HddFlagsByte(unsigned disk) const { return At(rec::HddFlags(disk)); }
  uint8_t HddFlags(unsigned disk) const { return HddNibble(HddFlagsByte(disk), disk); }
  uint8_t HddStateBits(unsigned disk) const { return static_cast<uint8_t>(HddFlags(disk) << 4); }
  const uint8_t* HddInfo(unsigned disk) const { return Bytes(rec::kHddInfo[disk]); }
  const uint8_t* CaseBlock() const { return Bytes(rec::kCaseBlock); }
  uint8_t BayStatus(unsigned index) const { return At(rec::kBayStatus + index); }
  const uint8_t* Sensor(unsigned index) const { return Bytes(rec::kSensor + rec::kSensorLength * index); }
  const uint8_t* ArrayCapacity() const { return Bytes(rec::kArrayCapacity); }
  bool Alarmable() const { return (At(rec::kAlarmable) & kNotAlarmable) == 0; }
  uint8_t ActiveRepairByte() const { return At(rec::kActiveRepair); }
  uint8_t ActiveRepairState() const { return ::kovan::ActiveRepairState(ActiveRepairByte()); }

 private:
  const uint8_t* area_;
};

// The status nibble of disk 0..3 from a record.
inline uint8_t HddFlags(const KOVANINFO& info, unsigned disk) { return StatusView(info).HddFlags(disk); }

}  // namespace kovan
