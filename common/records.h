// The records that cross the pipe between service and tray program, and the
// enclosure status record inside them. Wire formats: packed without gaps,
// integers little-endian, texts NUL-terminated in fixed-width fields. The
// compile-time checks below pin every size and every offset that peers rely on.
//
// Both editions compile from these definitions; the monitor edition has a
// 128-byte array block, 6-byte summary entries and short pipe messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/edition.h"

namespace kovan {

static_assert(sizeof(char) == 1 && sizeof(uint32_t) == 4, "wire formats need 8- and 32-bit types");

// Lengths of the vendor answers (read code, length byte, data, footer).
inline constexpr uint8_t kStatusBlockLength = 8;                           // 0xE1
inline constexpr uint8_t kHddBlockLength = 164;                            // 0xE2, 0xE3
inline constexpr uint8_t kCaseBlockLength = 28;                            // 0xE4
inline constexpr uint8_t kArrayBlockLength = kMonitorEdition ? 128 : 129;  // room kept for 0xE5
inline constexpr uint8_t kArrayAnswerShort = 128;                          // revision classes 0 and 1
inline constexpr uint8_t kArrayAnswerLong = 129;                           // revision class 2

inline constexpr size_t kHddInfoLength = 80;

#pragma pack(push, 1)

// Enclosure status record.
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

// One summary entry per enclosure slot.
struct SUMMARYENTRY {
  uint8_t byState;    // bits 4-7 status code (14 degraded since start, 15 unsupported), bits 0-3 drive
  uint8_t byHddCase;  // hard disk error bits 0-3, case error per bay in bits 4-7
#if !KOVAN_MONITOR_EDITION
  uint8_t byAlarm;  // bit 0 Active Repair error, bit 1 temperature, bit 2 power supply
#endif
  uint32_t dwError;  // access error with which the enclosure was given up in this pass
};

struct SUMMARYINFO {
  uint32_t ErrorID;  // summary change counter
  SUMMARYENTRY Entry[kSummarySlots];
};

// Mail settings, as kept by the service and carried in both pipe messages.
struct SETTINGINFO {
  char m_szMailFromAddr[256];
  char m_szMailToAddr[2560];
  char m_szSMTPServerAddr[256];
  char m_szPOP3ServerAddr[256];
  char m_szPOP3Account[256];
  char m_szPOP3Password[256];
  uint32_t m_nSMTPPortNo;
  uint32_t m_nPOP3PortNo;
  uint32_t m_bPopBeforeSmtp;
  uint32_t m_dwPBSWait;
  uint32_t m_dwReserved;  // never stored; echoed back in later responses
  uint32_t enable_mail;
};

// Active Repair schedule.
struct SCHEDULEINFO {
  uint32_t dwEnable;  // schedule switch
  uint32_t dwSun;
  uint32_t dwMon;
  uint32_t dwTue;
  uint32_t dwWed;
  uint32_t dwThu;
  uint32_t dwFri;
  uint32_t dwSat;
  uint32_t dwHour;    // 0-23
  uint32_t dwMinute;  // 0-59
};

// Pipe request, client to service.
struct PIPEREQUEST {
  uint8_t Command;
  uint32_t Argument;  // command 0: the client's ID; command 1: the new interval
#if !KOVAN_MONITOR_EDITION
  SETTINGINFO Setting;
  SCHEDULEINFO Schedule;
  uint32_t TempShutdown;
#endif
};

// Pipe response, service to client (the service's response block).
struct PIPERESPONSE {
  uint32_t ID;        // record change counter, 0 only before the first pass
  uint32_t Next;      // ms until the client should ask again
  uint32_t Interval;  // monitoring interval in effect
  uint8_t Count;      // enclosure records held, 0-10
  SUMMARYINFO Summary;
#if !KOVAN_MONITOR_EDITION
  SETTINGINFO Setting;
  SCHEDULEINFO Schedule;
  uint8_t ActiveRepair;   // Active Repair byte of the enclosure read last
  uint32_t TempShutdown;  // temperature shutdown switch in effect
#endif
};

#pragma pack(pop)

// Pipe commands.
enum : uint8_t {
  CMD_STATUS = 0,
  CMD_SETTING = 1,
  CMD_REFRESH = 2,
  CMD_BUZZER_OFF = 3,
  CMD_ACTRPR_START = 4,
  CMD_ACTRPR_STOP = 5,
};
inline constexpr uint8_t kLastCommand = kMonitorEdition ? CMD_BUZZER_OFF : CMD_ACTRPR_STOP;

// Sizes of the wire formats.
inline constexpr size_t kRecordSize = kMonitorEdition ? 548 : 549;
inline constexpr size_t kSummaryEntrySize = kMonitorEdition ? 6 : 7;
inline constexpr size_t kSummarySize = kMonitorEdition ? 100 : 116;
inline constexpr size_t kRequestSize = kMonitorEdition ? 5 : 3913;
inline constexpr size_t kResponseSize = kMonitorEdition ? 113 : 4038;
inline constexpr size_t kSettingSize = 3864;
inline constexpr size_t kScheduleSize = 40;

// Offset of the status area (StatusBlock .. ArrayBlock) in the record, and its size.
inline constexpr size_t kStatusAreaOffset = 56;
inline constexpr size_t kStatusAreaSize = kRecordSize - kStatusAreaOffset;  // 493 or 492

static_assert(sizeof(KOVANINFO) == kRecordSize);
static_assert(sizeof(SUMMARYENTRY) == kSummaryEntrySize);
static_assert(sizeof(SUMMARYINFO) == kSummarySize);
static_assert(sizeof(SETTINGINFO) == kSettingSize);
static_assert(sizeof(SCHEDULEINFO) == kScheduleSize);
static_assert(sizeof(PIPEREQUEST) == kRequestSize);
static_assert(sizeof(PIPERESPONSE) == kResponseSize);

static_assert(offsetof(KOVANINFO, byDrive) == 0);
static_assert(offsetof(KOVANINFO, szModel) == 1);
static_assert(offsetof(KOVANINFO, szRevision) == 42);
static_assert(offsetof(KOVANINFO, bSupported) == 51);
static_assert(offsetof(KOVANINFO, dwError) == 52);
static_assert(offsetof(KOVANINFO, StatusBlock) == 56);
static_assert(offsetof(KOVANINFO, HddBlock12) == 64);
static_assert(offsetof(KOVANINFO, HddBlock34) == 228);
static_assert(offsetof(KOVANINFO, CaseBlock) == 392);
static_assert(offsetof(KOVANINFO, ArrayBlock) == 420);
static_assert(kStatusAreaSize == (kMonitorEdition ? 492 : 493));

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

static_assert(offsetof(SETTINGINFO, m_szMailFromAddr) == 0);
static_assert(offsetof(SETTINGINFO, m_szMailToAddr) == 256);
static_assert(offsetof(SETTINGINFO, m_szSMTPServerAddr) == 2816);
static_assert(offsetof(SETTINGINFO, m_szPOP3ServerAddr) == 3072);
static_assert(offsetof(SETTINGINFO, m_szPOP3Account) == 3328);
static_assert(offsetof(SETTINGINFO, m_szPOP3Password) == 3584);
static_assert(offsetof(SETTINGINFO, m_nSMTPPortNo) == 3840);
static_assert(offsetof(SETTINGINFO, m_nPOP3PortNo) == 3844);
static_assert(offsetof(SETTINGINFO, m_bPopBeforeSmtp) == 3848);
static_assert(offsetof(SETTINGINFO, m_dwPBSWait) == 3852);
static_assert(offsetof(SETTINGINFO, m_dwReserved) == 3856);
static_assert(offsetof(SETTINGINFO, enable_mail) == 3860);

static_assert(offsetof(SCHEDULEINFO, dwEnable) == 0);
static_assert(offsetof(SCHEDULEINFO, dwSun) == 4);
static_assert(offsetof(SCHEDULEINFO, dwSat) == 28);
static_assert(offsetof(SCHEDULEINFO, dwHour) == 32);
static_assert(offsetof(SCHEDULEINFO, dwMinute) == 36);

static_assert(offsetof(PIPEREQUEST, Command) == 0);
static_assert(offsetof(PIPEREQUEST, Argument) == 1);
static_assert(offsetof(PIPERESPONSE, ID) == 0);
static_assert(offsetof(PIPERESPONSE, Next) == 4);
static_assert(offsetof(PIPERESPONSE, Interval) == 8);
static_assert(offsetof(PIPERESPONSE, Count) == 12);
static_assert(offsetof(PIPERESPONSE, Summary) == 13);
#if !KOVAN_MONITOR_EDITION
static_assert(offsetof(PIPEREQUEST, Setting) == 5);
static_assert(offsetof(PIPEREQUEST, Schedule) == 3869);
static_assert(offsetof(PIPEREQUEST, TempShutdown) == 3909);
static_assert(offsetof(PIPERESPONSE, Setting) == 129);
static_assert(offsetof(PIPERESPONSE, Schedule) == 3993);
static_assert(offsetof(PIPERESPONSE, ActiveRepair) == 4033);
static_assert(offsetof(PIPERESPONSE, TempShutdown) == 4034);
#endif

// Named byte positions inside the record.
namespace rec {
inline constexpr size_t kStatus = 58;                       // array status (bits 0-3), RAID level (bits 4-6)
inline constexpr size_t kHddFlags12 = 59;                   // disk 1 high nibble, disk 2 low nibble
inline constexpr size_t kHddFlags34 = 60;                   // disk 3 high nibble, disk 4 low nibble
inline constexpr size_t kProgress = 61;                     // rebuild progress in 1/256
inline constexpr size_t kHddInfo[4] = {66, 146, 230, 310};  // 80-byte disk information blocks
inline constexpr size_t kBayStatus = 394;                   // 4 bay status bytes
inline constexpr size_t kSensor = 398;                      // 4 sensor blocks of 5 bytes
inline constexpr size_t kSensorLength = 5;
inline constexpr size_t kArrayCapacity = 494;  // 64-bit big-endian sector count
inline constexpr size_t kAlarmable = 505;      // bit 4 clear: may sound the alarm
inline constexpr size_t kActiveRepair = 507;   // bits 6-7: Active Repair state
}  // namespace rec

// Array status codes.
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

// Hard disk flag bits within a nibble.
enum : uint8_t {
  kHddConnected = 0x1,
  kHddRebuilding = 0x2,
  kHddMain = 0x4,
  kHddError = 0x8,
};

// Reads a 64-bit sector count stored as two big-endian 32-bit halves.
inline uint64_t ReadBigEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

inline uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Byte view of a record (the record is a byte layout; positions in rec::).
inline const uint8_t* RecordBytes(const KOVANINFO& info) { return reinterpret_cast<const uint8_t*>(&info); }
inline uint8_t* RecordBytes(KOVANINFO& info) { return reinterpret_cast<uint8_t*>(&info); }

// The status nibble of disk 0..3 from a record.
inline uint8_t HddFlags(const KOVANINFO& info, unsigned disk) {
  const uint8_t byte = RecordBytes(info)[disk < 2 ? rec::kHddFlags12 : rec::kHddFlags34];
  return (disk % 2 == 0) ? static_cast<uint8_t>(byte >> 4) : static_cast<uint8_t>(byte & 0x0F);
}

// Copies a text into a fixed field, always NUL-terminated, never past the field.
template <size_t N>
inline void CopyField(char (&field)[N], const char* text) {
  size_t n = 0;
  if (text != nullptr) {
    while (n + 1 < N && text[n] != '\0') ++n;
    std::memcpy(field, text, n);
  }
  std::memset(field + n, 0, N - n);
}

// Length of a text in a fixed field that may lack its NUL.
template <size_t N>
inline size_t FieldLength(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return n;
}

// Makes sure a field received from outside ends with a NUL inside the field.
template <size_t N>
inline void TerminateField(char (&field)[N]) {
  field[N - 1] = '\0';
}

}  // namespace kovan
