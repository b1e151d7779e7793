#include "service/engine/notification.h"

#include <cstdio>

#include "common/service_message_ids.h"
#include "common/win_errors.h"
#include "service/engine/summary.h"

namespace kovan {

uint32_t LoadMessageTextV(std::string* buffer, uint32_t id, std::span<const MsgArg> args) {
  IMessageSource* messages = GetReporting().messages;
  std::string text;
  const uint32_t error = messages ? messages->Format(id, args, &text) : kErrorInvalidParameter;
  char fallback[48];
  if (error != 0) {
    std::snprintf(fallback, sizeof fallback, "ID %d:Error %d", static_cast<int>(id), static_cast<int>(error));
    *buffer = fallback;
    return error;
  }
  if (text.empty()) {
    std::snprintf(fallback, sizeof fallback, "ID %d:NULL", static_cast<int>(id));
    *buffer = fallback;
    return 0;
  }
  if (text.size() > kMessageTextLimit) text.resize(kMessageTextLimit);
  *buffer = std::move(text);
  return 0;
}

#if !KOVAN_MONITOR_EDITION
namespace {

// One row of the notification table: its line and its event.
struct Row {
  uint32_t lineId;  // the line of the text
  uint16_t type;
  uint32_t eventId;  // the event written
  int inserts;       // 0 none, 1 drive, 2 drive and a second number
  uint32_t second;
};

// The rows of one summary entry, in the order of the table.
int EntryRows(const SUMMARYENTRY& e, uint32_t tempShutdown, Row* rows) {
  const unsigned s = EntryCode(e);
  int count = 0;
  if (s == kStatusNotSupported) rows[count++] = {MSG_NOT_COMPLIANT, EVENTLOG_ERROR_TYPE_, MSG_NOT_COMPLIANT, 1, 0};
  if (e.dwError != 0) rows[count++] = {MSG_ACCESS_NOTICE, EVENTLOG_ERROR_TYPE_, MSG_ACCESS_NOTICE, 2, e.dwError};
  if (s == kStatusDegrading || s == kStatusDegradedAtStart) {
    rows[count++] = {MSG_DEGRADING, EVENTLOG_WARNING_TYPE_, MSG_DEGRADING, 1, 0};
  } else if (s == kStatusRebuildPause) {
    // The service asks the enclosure to go on with the rebuild; until it does
    // the array has no redundancy, which the operator is to know.
    rows[count++] = {MSG_REBUILD_PAUSE, EVENTLOG_WARNING_TYPE_, MSG_REBUILD_PAUSE, 1, 0};
  } else if (s == kStatusSystemPause) {
    rows[count++] = {MSG_SYSTEM_PAUSE, EVENTLOG_ERROR_TYPE_, MSG_SYSTEM_PAUSE, 1, 0};
  } else if (s == kStatusSystemStop) {
    rows[count++] = {MSG_SYSTEM_STOP, EVENTLOG_ERROR_TYPE_, MSG_SYSTEM_STOP, 1, 0};
  } else if ((s >= 6 && s <= 13) || s == kStatusNotSupported) {
    rows[count++] = {MSG_UNKNOWN_STATE, EVENTLOG_ERROR_TYPE_, MSG_UNKNOWN_STATE, 1, 0};
  }
  if (e.byAlarm & kAlarmTemperature) {
    rows[count++] = {MSG_TEMP_MAIL, EVENTLOG_ERROR_TYPE_, tempShutdown ? MSG_TEMP_SHUTDOWN : MSG_TEMP_NEEDED, 0, 0};
  }
  if (e.byAlarm & kAlarmPower) rows[count++] = {MSG_POWER_ERROR, EVENTLOG_ERROR_TYPE_, MSG_POWER_ERROR, 0, 0};
  if (e.byHddCase & EntryHddError(0)) rows[count++] = {MSG_HDD_ERROR, EVENTLOG_ERROR_TYPE_, MSG_HDD_ERROR, 2, 1};
  if (e.byHddCase & EntryHddError(1)) rows[count++] = {MSG_HDD_ERROR, EVENTLOG_ERROR_TYPE_, MSG_HDD_ERROR, 2, 2};
  // A case bit says some fault of that bay. The temperature and supply lines
  // already speak for the case when they are there; without them the fault
  // is a fan's, which has no line of its own.
  if ((e.byAlarm & (kAlarmTemperature | kAlarmPower)) == 0) {
    for (unsigned bay = 0; bay < kCaseBays; ++bay) {
      if (e.byHddCase & EntryCaseError(bay)) {
        rows[count++] = {MSG_CASE_ERROR, EVENTLOG_ERROR_TYPE_, MSG_CASE_ERROR, 2, bay + 1};
      }
    }
  }
  if (e.byAlarm & kAlarmActiveRepairError) {
    rows[count++] = {MSG_ACTRPR_ERROR, EVENTLOG_ERROR_TYPE_, MSG_ACTRPR_ERROR, 0, 0};
  }
  return count;
}

}  // namespace

bool MakeNotification(const SUMMARYENTRY* entries, uint32_t tempShutdown, std::string* text) {
  text->clear();
  bool appended = false;
  std::string work;
  // Every enclosure speaks for itself, in slot order; each line carries its
  // own drive number where the message has one.
  for (unsigned slot = 0; slot < kSummarySlots; ++slot) {
    const unsigned d = EntryDrive(entries[slot]);
    Row rows[12];
    const int count = EntryRows(entries[slot], tempShutdown, rows);
    for (int i = 0; i < count; ++i) {
      const Row& row = rows[i];
      switch (row.inserts) {
        case 0:
          LoadMessageText(&work, row.lineId);
          break;
        case 1:
          LoadMessageText(&work, row.lineId, d);
          break;
        default:
          LoadMessageText(&work, row.lineId, d, row.second);
          break;
      }
      // CR LF and the line must fit with the NUL into the 2048 characters.
      if (text->size() + 2 + work.size() < kNotificationLimit) {
        text->append("\r\n");
        text->append(work);
        appended = true;
      }
      switch (row.inserts) {
        case 0:
          MyReportEvent(row.type, row.eventId);
          break;
        case 1:
          MyReportEvent(row.type, row.eventId, d);
          break;
        default:
          MyReportEvent(row.type, row.eventId, d, row.second);
          break;
      }
    }
  }
  return appended;
}

bool AnyTemperatureError(const SUMMARYENTRY* entries) {
  for (unsigned slot = 0; slot < kSummarySlots; ++slot) {
    if ((entries[slot].byAlarm & kAlarmTemperature) != 0) return true;
  }
  return false;
}
#endif

}  // namespace kovan
