#include "tests/status_window/win32/demo_link.h"

#include <cstring>

namespace kovan::status {
namespace {

void Put64(uint8_t* p, uint64_t sectors) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(sectors >> (56 - 8 * i));
}

void PutDisk(KOVANINFO& r, unsigned bay, const char* model, const char* revision, uint64_t sectors) {
  uint8_t* block = RecordBytes(r) + rec::kHddInfo[bay];
  std::memset(block, ' ', 48);
  std::memcpy(block, model, std::strlen(model));
  std::memcpy(block + 40, revision, std::strlen(revision));
  Put64(block + 72, sectors);
}

KOVANINFO Enclosure(uint8_t drive) {
  KOVANINFO r{};
  uint8_t* b = RecordBytes(r);
  r.byDrive = drive;
  CopyField(r.szModel, "TORVENIX NAVLIX-U2R                      ");
  CopyField(r.szRevision, "1.20    ");
  r.bSupported = 1;
  b[56] = 0xE1;
  b[57] = 8;
  b[62] = 0x55;
  b[63] = 0xAA;
  b[64] = 0xE2;
  b[65] = 164;
  b[228] = 0xE3;
  b[229] = 164;
  b[392] = 0xE4;
  b[393] = 28;
  for (unsigned s = 0; s < 4; ++s) b[rec::kBayStatus + s] = static_cast<uint8_t>(s << 5);
  for (unsigned s = 0; s < 4; ++s) {
    uint8_t* sensor = b + rec::kSensor + rec::kSensorLength * s;
    sensor[0] = 100;  // 6750 RPM
    sensor[1] = 100;
    sensor[2] = 38;
    sensor[3] = 197;  // 11.98 V
    sensor[4] = 186;  // 5.00 V
  }
  b[420] = 0xE5;
  b[421] = 129;
  Put64(b + rec::kArrayCapacity, 976773168);
  PutDisk(r, 0, "HDS725050KLAT80", "K2AOA51A", 976773168);
  PutDisk(r, 1, "HDS725050KLAT80", "K2AOA51A", 976773168);
  return r;
}

}  // namespace

CDemoLink::CDemoLink() {
  KOVANINFO a = Enclosure(1);
  uint8_t* pa = RecordBytes(a);
  pa[rec::kStatus] = 0x12;      // RAID1, rebuilding
  pa[rec::kHddFlags12] = 0x53;  // disk 1 main, disk 2 being rebuilt
  pa[rec::kProgress] = 128;     // 50 %
  pa[rec::kBayStatus + 0] = 0x80;

  KOVANINFO b = Enclosure(3);
  uint8_t* pb = RecordBytes(b);
  pb[rec::kStatus] = 0x11;      // RAID1, degrading
  pb[rec::kHddFlags12] = 0x59;  // disk 2 failed
  pb[rec::kHddFlags34] = 0x10;  // a disk 3 connected
  PutDisk(b, 2, "HDS725050KLAT80", "K2AOA51A", 976773168);
  pb[rec::kBayStatus + 0] = 0x80;
  pb[rec::kBayStatus + 1] = 0xA4;  // case of disk 2: temperature error
  pb[rec::kSensor + rec::kSensorLength * 1 + 2] = 71;
  SetRecords({a, b});
  interval = 10000;
  summary.ErrorID = 2;
  summary.Entry[0].byState = 0x21;
  summary.Entry[1].byState = 0x13;
  summary.Entry[1].byHddCase = 0x02 | 0x20;
  summary.Entry[1].byAlarm = 0x02;
}

}  // namespace kovan::status
