// What the demo's watcher (kovan-watch) says about the running service: the
// pipe summary as a person reads it, the lines of the service's event copy
// ("EventCopy"), the recoveries for which the service writes no event, and
// the notes a newcomer needs to read the figures right. Portable, so that
// the wording is tested natively; kovan_watch.cc only polls and prints.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/records.h"

namespace kovan::watch {

// What one status poll returned: the response block and the records the
// client holds after it (the previous ones when the ID was current).
struct Snapshot {
  PIPERESPONSE response{};
  std::vector<KOVANINFO> records;
};

// Rebuild progress as the firmware reports it, in 1/256 steps:
// 51 -> "19.92 % (51/256)".
std::string ProgressText(uint8_t raw);

// "ID 5, ErrorID 3, 2 enclosure(s), interval 3000 ms, next poll in 5700 ms"
std::string SummaryHeader(const PIPERESPONSE& r);

// One line per enclosure, e.g. "PhysicalDrive1: rebuilding 19.92 % (51/256),
// HDD1 ok, HDD2 rebuilding".
std::vector<std::string> EnclosureLines(const Snapshot& s);

// One line of the event copy file: "<type> <id>\t<string 1>\t...", with CR,
// LF, tab and backslash escaped. text is the first string with line breaks
// as blanks. False for a line of another shape.
struct EventLine {
  uint16_t type = 0;
  uint32_t id = 0;
  std::string text;
};
bool ParseEventLine(const std::string& line, EventLine* out);

// A text on one line: CR LF, LF and tab become one blank each, blanks at the
// end go. The event lines' texts are given so.
std::string OneLine(const std::string& text);
const char* EventKind(uint16_t type);  // "error", "warning", "information"

// What got better from one snapshot to the next, one line each, e.g.
// "PhysicalDrive1: the rebuild has ended, the array is normal again".
// Records are matched by drive number.
std::vector<std::string> Recoveries(const Snapshot& before, const Snapshot& after);

// The explanations, each given once: after the first summary (what "next
// poll" means), at the first rebuild (the 1/256 steps), after the first
// recovery (no event is written for it) and after the temperature event of
// a machine whose shutdown switch is off.
class CNotes {
 public:
  // temperatureNeeded: the service's text for a temperature fault with the
  // shutdown switch off (its message 133, in the service's language), as
  // OneLine gives it; empty in the monitor edition, which has none.
  explicit CNotes(std::string temperatureNeeded = {}) : m_temperatureNeeded(std::move(temperatureNeeded)) {}

  std::vector<std::string> AfterSummary(const Snapshot& s);
  std::vector<std::string> AfterRecoveries(const std::vector<std::string>& recoveries);
  std::vector<std::string> AfterEvent(const EventLine& e);

 private:
  bool m_bNext = false;
  bool m_bProgress = false;
  bool m_bRecovery = false;
  bool m_bTemperature = false;
  std::string m_temperatureNeeded;
};

}  // namespace kovan::watch
