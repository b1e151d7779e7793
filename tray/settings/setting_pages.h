// The settings dialog's interval, Active Repair and temperature pages as
// values and rules, without windows: what each page shows when it is
// created, and what OK reads back from the controls. The dialog code
// (win32/setting_sheet.cc) only moves texts and ticks in and out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/records.h"

namespace kovan::settings {

// Texts the pages show, from the program's string table.
class IStringTable {
 public:
  virtual ~IStringTable() = default;
  virtual std::string String(unsigned id) const = 0;
};

// The decimal value of the text's leading digits (at most maxChars of the
// text are read); 0 when it starts with no digit. Saturates at INT32_MAX.
int32_t LeadingDecimal(std::string_view text, size_t maxChars = std::string_view::npos);
// Whether every character of text is one of "0123456789" (true when empty).
bool OnlyDigits(std::string_view text);

// ---------------------------------------------------------------- interval

inline constexpr int32_t kIntervalMinSeconds = 3;
inline constexpr int32_t kIntervalMaxSeconds = 1000;
inline constexpr int kIntervalEditLimit = 4;

// The page's member from the link's interval in milliseconds, and back.
int32_t IntervalSeconds(uint32_t milliseconds);
uint32_t IntervalMilliseconds(int32_t seconds);
std::string IntervalText(int32_t seconds);

// The page's read-back of the edit's text: the value is stored in any case;
// the check holds for digits only with a value within 3-1000.
struct IntervalReadBack {
  int32_t seconds;
  bool checked;
};
IntervalReadBack ReadInterval(std::string_view text);

// ---------------------------------------------------------------- schedule

inline constexpr size_t kWeekdays = 7;  // Sunday to Saturday
inline constexpr size_t kHourItems = 24;
inline constexpr size_t kMinuteItems = 6;
// Typed hour and minute texts are read as at most this many characters.
inline constexpr size_t kScheduleTextChars = 9;

std::vector<std::string> HourItems();    // "00" .. "23"
std::vector<std::string> MinuteItems();  // "00", "10" .. "50"
// The item to select for a stored value; -1 selects nothing.
int HourSelection(uint32_t hour);
int MinuteSelection(uint32_t minute);
// The weekday flags of a schedule, Sunday first.
std::array<uint32_t, kWeekdays> WeekdayFlags(const SCHEDULEINFO& schedule);

// What the schedule page shows when it is created.
struct ScheduleView {
  bool enableSelected;  // radio button "Enable", else "Disable"
  std::array<bool, kWeekdays> days;
  int hourSelection;
  int minuteSelection;
  bool controlsEnabled;  // the weekday boxes and both combo boxes
};
ScheduleView ShowSchedule(const SCHEDULEINFO& schedule);

// What OK finds in the schedule page's controls.
struct ScheduleControls {
  bool enableSelected;
  std::array<bool, kWeekdays> days;
  std::string hourText;
  std::string minuteText;
};
// Reads the controls back into schedule (enabled: switch, weekdays, hour and
// minute; disabled: only the switch, the rest keeps what the page was given).
// Returns 0, or the string id to show when the dialog must stay open.
unsigned ReadSchedule(const ScheduleControls& controls, SCHEDULEINFO* schedule);

// ---------------------------------------------------------------- temperature

inline uint32_t ShutdownSwitch(bool ticked) { return ticked ? 1u : 0u; }

// ---------------------------------------------------------------- the dialog's OK

// What OK needs from the dialog's pages.
class ISettingSheetView {
 public:
  virtual ~ISettingSheetView() = default;
  virtual std::string IntervalText() = 0;
  // Focuses the interval edit with its whole text selected.
  virtual void SelectIntervalText() = 0;
  virtual ScheduleControls ScheduleState() = 0;
  virtual bool ShutdownTicked() = 0;
  // A message box with string textId captioned with string captionId, OK only.
  virtual void ShowInputError(unsigned textId, unsigned captionId) = 0;
};

// The values the dialog edits (the mail settings live in the mail page).
struct SheetValues {
  int32_t intervalSeconds = 5;
  SCHEDULEINFO schedule{};
  uint32_t shutdown = 0;
};

// The dialog's OK: reads the pages back into values, with their checks.
// True when the dialog closes with OK.
bool ReadSheet(ISettingSheetView& view, SheetValues& values);

}  // namespace kovan::settings
