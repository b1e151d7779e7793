// The messages that cross the pipe between service and tray program. Wire
// formats: packed without gaps, integers little-endian, texts NUL-terminated
// in fixed-width fields. The compile-time checks below pin every size and
// every offset that peers rely on. The enclosure status record and its
// status area are in common/kovan_info.h, its case block in
// common/case_block.h, the summary entries in common/summary_entry.h.
//
// Both editions compile from these definitions; the monitor edition has a
// 128-byte array block, 6-byte summary entries and short pipe messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/case_block.h"
#include "common/edition.h"
#include "common/kovan_info.h"
#include "common/summary_entry.h"

namespace kovan {

static_assert(sizeof(char) == 1 && sizeof(uint32_t) == 4, "wire formats need 8- and 32-bit types");

#pragma pack(push, 1)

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

// The monitoring interval command 1 may set, in ms. The request handler
// clamps the request's argument into it, once, where it enters the service.
inline constexpr uint32_t kMinInterval = 3000;
inline constexpr uint32_t kMaxInterval = 1000000;
inline constexpr uint32_t ClampInterval(uint32_t milliseconds) {
  return milliseconds < kMinInterval ? kMinInterval : (milliseconds > kMaxInterval ? kMaxInterval : milliseconds);
}

// Sizes of the wire formats.
inline constexpr size_t kRequestSize = kMonitorEdition ? 5 : 3913;
inline constexpr size_t kResponseSize = kMonitorEdition ? 113 : 4038;
inline constexpr size_t kSettingSize = 3864;
inline constexpr size_t kScheduleSize = 40;

static_assert(sizeof(SETTINGINFO) == kSettingSize);
static_assert(sizeof(SCHEDULEINFO) == kScheduleSize);
static_assert(sizeof(PIPEREQUEST) == kRequestSize);
static_assert(sizeof(PIPERESPONSE) == kResponseSize);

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

// Makes every text of mail settings received from outside end inside its
// field: the service for a settings request, the tray program for the
// settings in a response. The one list of SETTINGINFO's texts.
inline void TerminateSettingTexts(SETTINGINFO& s) {
  TerminateField(s.m_szMailFromAddr);
  TerminateField(s.m_szMailToAddr);
  TerminateField(s.m_szSMTPServerAddr);
  TerminateField(s.m_szPOP3ServerAddr);
  TerminateField(s.m_szPOP3Account);
  TerminateField(s.m_szPOP3Password);
}

}  // namespace kovan
