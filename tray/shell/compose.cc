#include "tray/shell/compose.h"

namespace kovan::tray {

namespace {

template <class... A>
void AppendLine(std::string& text, uint32_t id, const A&... inserts) {
  std::string line;
  MyIMsg(line, id, inserts...);
  text += line;
}

// The monitor edition shows the text without blanks or line breaks around it.
void Trim(std::string& text) {
  const char* const blanks = "\r\n\t ";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of(blanks) + 1);
  text.erase(0, first);
}

}  // namespace

void CErrorComposition::ComposeErrorText(CMonitorLink& link, std::string& text) {
  m_bShowError = m_bAlarm = m_bBlink = m_bSevere = m_bChanged = false;
  text.clear();
  CLinkLock lock(link);

  const uint8_t count = link.GetRecordCount();
  if (link.GetLastErrorCode() != 0) {
    m_bShowError = m_bSevere = true;
    text = link.GetErrorText();
    m_bChanged = m_dwShownError != link.GetLastErrorCode();
    m_dwShownError = link.GetLastErrorCode();
  } else if (count == 0) {
    AppendLine(text, MSG_NO_CONTROLLER);
    m_bShowError = m_bSevere = true;
    m_bChanged = m_nLastCount != 0;
  } else if (link.GetRecords() != nullptr) {
    m_dwShownError = 0;
    const SUMMARYENTRY* entries = link.GetResponse().Summary.Entry;
    // The link never keeps more than kMaxEnclosures; the bound keeps us
    // inside the 16 entries whatever it holds.
    const size_t n = count < kSummarySlots ? count : kSummarySlots;
    for (size_t i = 0; i < n; ++i) {
      const KOVANINFO* record = link.GetRecord(i);
      const bool alarmable = record == nullptr || StatusView(*record).Alarmable();
      const SUMMARYENTRY& e = entries[i];
      const SUMMARYENTRY& prev = m_prevSummary[i];
      if (IsEmptyEntry(e)) continue;
      const uint8_t s = EntryCode(e);
      const int d = static_cast<int>(EntryDrive(e));
      const bool statusChanged = s != EntryCode(prev);
      auto alarm = [&] {
        if (alarmable) m_bAlarm = true;
      };

      if (s == kStatusNotSupported) {
        m_bShowError = m_bSevere = true;
        AppendLine(text, MSG_FIRMWARE, d);
        if (statusChanged) m_bChanged = true;
        continue;
      }
      const uint32_t accessError = e.dwError;
      if (accessError != 0) {
        m_bShowError = m_bSevere = true;
        AppendLine(text, MSG_ACCESS_ERROR, d, accessError);
        if (statusChanged) m_bChanged = true;
        continue;
      }
      switch (s) {
        case kStatusNormal:
        case kStatusRebuilding:
          break;
        case kStatusRebuildPause:
          // The manager edition's service asks the enclosure to resume the
          // rebuild, but until it does the array has no redundancy: both
          // editions report it.
        case kStatusDegrading:
          m_bShowError = m_bBlink = true;
          alarm();
          AppendLine(text, s == kStatusDegrading ? MSG_DEGRADING : MSG_REBUILD_PAUSE, d);
          if (statusChanged) m_bChanged = true;
          break;
        case kStatusDegradedAtStart:
          m_bBlink = true;
          AppendLine(text, MSG_DEGRADING, d);
          break;
        default:
          // 4 system pause, 5 system stop, 6-13 undefined states.
          m_bShowError = m_bBlink = m_bSevere = true;
          alarm();
          AppendLine(text,
                     s == kStatusSystemPause  ? MSG_SYSTEM_PAUSE
                     : s == kStatusSystemStop ? MSG_SYSTEM_STOP
                                              : MSG_UNKNOWN_STATE,
                     d);
          if (statusChanged) m_bChanged = true;
          break;
      }
      if (m_bSevere) continue;

      auto detail = [&](bool now, bool before, bool alarms) {
        m_bShowError = m_bBlink = true;
        if (alarms) alarm();
        if (now != before) m_bChanged = true;
      };
#if !KOVAN_MONITOR_EDITION
      if (e.byAlarm & kAlarmTemperature) {
        detail(true, (prev.byAlarm & kAlarmTemperature) != 0, true);
        AppendLine(text, MSG_TEMPERATURE_ERROR);
      }
      if (e.byAlarm & kAlarmPower) {
        detail(true, (prev.byAlarm & kAlarmPower) != 0, true);
        AppendLine(text, MSG_POWER_ERROR);
      }
#endif
      // Disks 1 and 2 (manager edition) or 1 to 4 (monitor edition).
      for (unsigned disk = 0; disk < kEntryHddDisks; ++disk) {
        if (e.byHddCase & EntryHddError(disk)) {
          detail(true, (prev.byHddCase & EntryHddError(disk)) != 0, true);
          AppendLine(text, MSG_HDD_ERROR, d, static_cast<int>(disk + 1));
        }
      }
      // The case errors show and blink, without the alarm. In the manager
      // edition the temperature and power lines above already speak for the
      // case; without them a case bit is a failed fan's.
      if ((EntryAlarm(e) & (kAlarmTemperature | kAlarmPower)) == 0) {
        for (unsigned bay = 0; bay < kCaseBays; ++bay) {
          if (e.byHddCase & EntryCaseError(bay)) {
            detail(true, (prev.byHddCase & EntryCaseError(bay)) != 0, false);
            AppendLine(text, MSG_CASE_ERROR, d, static_cast<int>(bay + 1));
          }
        }
      }
#if !KOVAN_MONITOR_EDITION
      if (e.byAlarm & kAlarmActiveRepairError) {
        detail(true, (prev.byAlarm & kAlarmActiveRepairError) != 0, false);
        AppendLine(text, MSG_ACTRPR_ERROR);
      }
#endif
    }
    for (size_t i = 0; i < kSummarySlots; ++i) m_prevSummary[i] = entries[i];
  }
  m_nLastCount = count;
  if (kMonitorEdition) Trim(text);
}

}  // namespace kovan::tray
