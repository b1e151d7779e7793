#include "tray/shell/compose.h"

namespace kovan::tray {

namespace {

template <class... A>
void AppendLine(std::string& text, uint32_t id, const A&... inserts) {
  std::string line;
  MyIMsg(line, id, inserts...);
  text += line;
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
        case kStatusRebuildPause:
          break;
        case kStatusDegrading:
          m_bShowError = m_bBlink = true;
          alarm();
          AppendLine(text, MSG_DEGRADING, d);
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
      if (e.byAlarm & kAlarmTemperature) {
        detail(true, (prev.byAlarm & kAlarmTemperature) != 0, true);
        AppendLine(text, MSG_TEMPERATURE_ERROR);
      }
      if (e.byAlarm & kAlarmPower) {
        detail(true, (prev.byAlarm & kAlarmPower) != 0, true);
        AppendLine(text, MSG_POWER_ERROR);
      }
      if (e.byHddCase & EntryHddError(0)) {
        detail(true, (prev.byHddCase & EntryHddError(0)) != 0, true);
        AppendLine(text, MSG_HDD_ERROR, d, 1);
      }
      if (e.byHddCase & EntryHddError(1)) {
        detail(true, (prev.byHddCase & EntryHddError(1)) != 0, true);
        AppendLine(text, MSG_HDD_ERROR, d, 2);
      }
      if (e.byAlarm & kAlarmActiveRepairError) {
        detail(true, (prev.byAlarm & kAlarmActiveRepairError) != 0, false);
        AppendLine(text, MSG_ACTRPR_ERROR);
      }
    }
    for (size_t i = 0; i < kSummarySlots; ++i) m_prevSummary[i] = entries[i];
  }
  m_nLastCount = count;
}

}  // namespace kovan::tray
