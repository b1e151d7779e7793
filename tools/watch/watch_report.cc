/*
 * Turns status snapshots and event lines into text for a person, without polling or printing
 * anything itself. EnclosureLines describes one snapshot, and Recoveries compares two, matching
 * drives by number. Both take array and disk states from the records but case faults and alarms
 * from the summary entry at the same index, so records and entries must stay in the same order.
 * ParseEventLine undoes the escapes of an event line and passes the text through OneLine, the form
 * in which CNotes compares it. CNotes alone keeps state between calls: one flag per explanation
 * already given.
 */
#include "tools/watch/watch_report.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "service/engine/summary.h"

namespace kovan::watch {
namespace {

// The values Windows uses for event types; they are defined here because this code also builds
// without its headers.
constexpr uint16_t kEventError = 1;
constexpr uint16_t kEventWarning = 2;

const char* StatusName(unsigned code) {
  switch (code) {
    case kStatusNormal:
      return "normal";
    case kStatusDegrading:
      return "degrading";
    case kStatusRebuilding:
      return "rebuilding";
    case kStatusRebuildPause:
      return "rebuild pause";
    case kStatusSystemPause:
      return "system pause";
    case kStatusSystemStop:
      return "system stop";
    case kStatusDegradedAtStart:
      return "degrading (since the service started)";
    case kStatusNotSupported:
      return "firmware not supported";
    default:
      return "undefined state";
  }
}

unsigned StatusOf(const KOVANINFO& k) { return StatusView(k).ArrayStatus(); }

std::string DriveName(const KOVANINFO& k) { return "PhysicalDrive" + std::to_string(k.byDrive); }

// Record i and summary entry i belong together, so the search also stops at the last summary slot.
// *entry is set only when the drive is found.
const KOVANINFO* FindDrive(const Snapshot& s, uint8_t drive, const SUMMARYENTRY** entry) {
  for (size_t i = 0; i < s.records.size() && i < kSummarySlots; ++i) {
    if (s.records[i].byDrive == drive) {
      *entry = &s.response.Summary.Entry[i];
      return &s.records[i];
    }
  }
  return nullptr;
}

}  // namespace

// 255 is the highest value and gives 99.61 %, so the text never reads 100 %.
std::string ProgressText(uint8_t raw) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f %% (%u/256)", raw / 256.0 * 100.0, static_cast<unsigned>(raw));
  return buffer;
}

std::string SummaryHeader(const PIPERESPONSE& r) {
  return "ID " + std::to_string(r.ID) + ", ErrorID " + std::to_string(r.Summary.ErrorID) + ", " +
         std::to_string(r.Count) + " enclosure(s), interval " + std::to_string(r.Interval) + " ms, next poll in " +
         std::to_string(r.Next) + " ms";
}

std::vector<std::string> EnclosureLines(const Snapshot& s) {
  std::vector<std::string> lines;
  // Three limits apply: the records held, the count in the response and the slots of the summary.
  // The client may hold more records than the response counts.
  for (size_t i = 0; i < s.records.size() && i < s.response.Count && i < kSummarySlots; ++i) {
    const KOVANINFO& k = s.records[i];
    const SUMMARYENTRY& e = s.response.Summary.Entry[i];
    std::string line = DriveName(k) + ": ";
    // The error is tested before the support flag: for an enclosure that was given up, the rest of
    // the record is not looked at.
    if (k.dwError != 0) {
      lines.push_back(line + "given up with error " + std::to_string(k.dwError));
      continue;
    }
    if (!k.bSupported) {
      lines.push_back(line + StatusName(kStatusNotSupported));
      continue;
    }
    const unsigned status = StatusOf(k);
    line += StatusName(status);
    if (status == kStatusRebuilding || status == kStatusRebuildPause) {
      line += " " + ProgressText(StatusView(k).Progress());
    }
    // Disks that are not connected are left out. An error outranks a rebuild when both flags are
    // set.
    for (unsigned d = 0; d < kHddDisks; ++d) {
      const uint8_t f = HddFlags(k, d);
      if ((f & kHddConnected) == 0) continue;
      line += ", HDD" + std::to_string(d + 1);
      line += (f & kHddError) ? " error" : (f & kHddRebuilding) ? " rebuilding" : " ok";
    }
    for (unsigned bay = 0; bay < kCaseBays; ++bay) {
      if (e.byHddCase & EntryCaseError(bay)) line += ", case fault at HDD" + std::to_string(bay + 1);
    }
#if !KOVAN_MONITOR_EDITION
    if (e.byAlarm & kAlarmTemperature) line += ", temperature error";
    if (e.byAlarm & kAlarmPower) line += ", power supply error";
    if (e.byAlarm & kAlarmActiveRepairError) line += ", Active Repair error";
#endif
    lines.push_back(line);
  }
  return lines;
}

// *out is written only on success. For example, "1 133\tDisk\\nfailed\tx", with a real tab and an
// escaped line break, gives type 1, id 133 and the text "Disk failed".
bool ParseEventLine(const std::string& line, EventLine* out) {
  // Two decimal numbers with one blank between them (strtoul alone would
  // also take blanks and signs).
  const char* p = line.c_str();
  char* end = nullptr;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  const unsigned long type = std::strtoul(p, &end, 10);
  // end[1] is read only after a blank was found at *end, so the read stays within the string.
  if (*end != ' ' || !std::isdigit(static_cast<unsigned char>(end[1]))) return false;
  p = end + 1;
  const unsigned long id = std::strtoul(p, &end, 10);
  if (*end != '\t' && *end != '\0' && *end != '\n') return false;
  std::string text;
  // Stops at the first real tab, so later strings are ignored; an escaped tab belongs to the text.
  // Without a tab after the id the text is empty.
  for (p = (*end == '\t') ? end + 1 : end; *p != '\0' && *p != '\t' && *p != '\n'; ++p) {
    // Any other escaped character stands for itself, which also turns a doubled backslash into
    // one. A backslash at the very end is kept as it is.
    if (*p == '\\' && p[1] != '\0') {
      ++p;
      text += *p == 'r' ? '\r' : *p == 'n' ? '\n' : *p == 't' ? '\t' : *p;
      continue;
    }
    text += *p;
  }
  out->type = static_cast<uint16_t>(type);
  out->id = static_cast<uint32_t>(id);
  // Must follow the unescaping, since the line breaks exist as characters only from then on.
  out->text = OneLine(text);
  return true;
}

std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    // CR is dropped and LF becomes the blank, so CR LF gives one blank and not two: "a\r\nb\r\n"
    // becomes "a b".
    if (c == '\n' || c == '\t') {
      line += ' ';
    } else if (c != '\r') {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

const char* EventKind(uint16_t type) {
  return type == kEventError ? "error" : type == kEventWarning ? "warning" : "information";
}

std::vector<std::string> Recoveries(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < after.records.size() && i < after.response.Count && i < kSummarySlots; ++i) {
    const KOVANINFO& now = after.records[i];
    const SUMMARYENTRY& e = after.response.Summary.Entry[i];
    const SUMMARYENTRY* was = nullptr;
    const KOVANINFO* old = FindDrive(before, now.byDrive, &was);
    // A drive missing from the earlier snapshot has nothing to compare with, and one that is given
    // up or unsupported now has no state to judge.
    if (old == nullptr || now.dwError != 0 || !now.bSupported) continue;
    const std::string name = DriveName(now);
    const unsigned from = StatusOf(*old), to = StatusOf(now);
    if (from != kStatusNormal && to == kStatusNormal) {
      if (from == kStatusRebuilding || from == kStatusRebuildPause) {
        lines.push_back(name + ": the rebuild has ended, the array is normal again");
      } else {
        lines.push_back(name + ": the array is normal again (it was " + StatusName(from) + ")");
      }
    }
    for (unsigned d = 0; d < kHddDisks; ++d) {
      const uint8_t f = HddFlags(now, d);
      // The disk must still be connected: pulling out a failed disk also clears its error but is
      // no recovery.
      if ((HddFlags(*old, d) & kHddError) && !(f & kHddError) && (f & kHddConnected)) {
        lines.push_back(name + ": HDD" + std::to_string(d + 1) + " no longer reports an error" +
                        ((f & kHddRebuilding) ? " (it is being rebuilt)" : ""));
      }
    }
    for (unsigned bay = 0; bay < kCaseBays; ++bay) {
      const unsigned bit = EntryCaseError(bay);
      // A fault has cleared when its bit was set before and is not set now; a fault that stays or
      // is new gives no line.
      if ((was->byHddCase & bit) && !(e.byHddCase & bit)) {
        lines.push_back(name + ": the case fault at HDD" + std::to_string(bay + 1) + " has cleared");
      }
    }
#if !KOVAN_MONITOR_EDITION
    if ((was->byAlarm & kAlarmTemperature) && !(e.byAlarm & kAlarmTemperature)) {
      lines.push_back(name + ": the temperature fault has cleared");
    }
    if ((was->byAlarm & kAlarmPower) && !(e.byAlarm & kAlarmPower)) {
      lines.push_back(name + ": the power supply fault has cleared");
    }
#endif
  }
  return lines;
}

std::vector<std::string> CNotes::AfterSummary(const Snapshot& s) {
  std::vector<std::string> notes;
  // Each flag is set together with its note, so the caller can call this after every summary.
  if (!m_bNext) {
    m_bNext = true;
    notes.push_back(
        "\"next poll\" is the service's Next: the time until its next monitoring pass, plus the expected length of "
        "a pass (the last one's, or 3000 ms when it kept none), plus 100 ms, so that the client asks just after that "
        "pass; so it is often longer than the interval");
    if (kMonitorEdition) {
      notes.push_back("the monitor edition writes no notification events: its changes show in the pipe summary");
    }
  }
  if (!m_bProgress) {
    for (size_t i = 0; i < s.records.size() && i < s.response.Count; ++i) {
      if (s.records[i].dwError != 0 || !s.records[i].bSupported) continue;
      const unsigned status = StatusOf(s.records[i]);
      if (status != kStatusRebuilding && status != kStatusRebuildPause) continue;
      m_bProgress = true;
      // 20 % of 256 is 51.2, hence 51. The first seven characters of "19.92 % (51/256)" are "19.92
      // %".
      notes.push_back(
          "the firmware reports the rebuild progress in steps of 1/256, as the tray program shows it: a scenario's "
          "20 % is 51/256, which reads " +
          ProgressText(51).substr(0, 7));
      // One rebuilding enclosure is enough; without the break, a second would add the same note
      // again.
      break;
    }
  }
  return notes;
}

std::vector<std::string> CNotes::AfterRecoveries(const std::vector<std::string>& recoveries) {
  // An empty list leaves the flag unset, so the note waits for the first real recovery.
  if (recoveries.empty() || m_bRecovery) return {};
  m_bRecovery = true;
  return {"the service writes no event when a condition ends: the recoveries above are read from the summary"};
}

std::vector<std::string> CNotes::AfterEvent(const EventLine& e) {
  // Without the test for empty, an event without text would match when no temperature text was
  // given. The comparison is exact, so both sides must have gone through OneLine.
  if (m_temperatureNeeded.empty() || e.text != m_temperatureNeeded || m_bTemperature) return {};
  m_bTemperature = true;
  return {
      "the event text is the product's own: with the temperature shutdown switch off (\"TempShtDwn\" 0, as this "
      "demo sets it) the service writes that the machine \"needed to be shut down\"; nothing is shut down"};
}

}  // namespace kovan::watch
