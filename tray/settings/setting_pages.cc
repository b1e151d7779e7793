/*
 * Turns stored settings into what the dialog's controls show, and turns the controls' state back
 * into settings when OK is pressed. ShowSchedule and the interval helpers serve the first
 * direction. ReadSheet serves the second: it asks ISettingSheetView for the interval, then the
 * schedule, then the shutdown tick, and stops at the first refusal. Nothing here keeps state, and
 * a refused SheetValues may already hold some of the new values.
 */
#include "tray/settings/setting_pages.h"

#include <cstdio>
#include <limits>

#include "resources/navlix-u/resource.h"

namespace kovan::settings {

int32_t LeadingDecimal(std::string_view text, size_t maxChars) {
  const size_t end = text.size() < maxChars ? text.size() : maxChars;
  int64_t value = 0;
  for (size_t i = 0; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Checking after each digit keeps value small enough that the 64-bit arithmetic cannot
    // overflow, however long the text is.
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(value);
}

bool OnlyDigits(std::string_view text) { return text.find_first_not_of("1234567890") == std::string_view::npos; }

int32_t IntervalSeconds(uint32_t milliseconds) { return static_cast<int32_t>(milliseconds / 1000); }

uint32_t IntervalMilliseconds(int32_t seconds) { return static_cast<uint32_t>(seconds) * 1000u; }

std::string IntervalText(int32_t seconds) { return std::to_string(seconds); }

IntervalReadBack ReadInterval(std::string_view text) {
  // "12a" gives 12 but stays unchecked because of the letter. An empty text passes OnlyDigits and
  // fails on its value 0.
  const int32_t seconds = LeadingDecimal(text);
  return {seconds, OnlyDigits(text) && seconds >= kIntervalMinSeconds && seconds <= kIntervalMaxSeconds};
}

std::vector<std::string> HourItems() {
  std::vector<std::string> items;
  for (size_t h = 0; h < kHourItems; ++h) {
    char text[4];
    std::snprintf(text, sizeof text, "%02d", static_cast<int>(h));
    items.emplace_back(text);
  }
  return items;
}

std::vector<std::string> MinuteItems() { return {"00", "10", "20", "30", "40", "50"}; }

int HourSelection(uint32_t hour) { return hour < kHourItems ? static_cast<int>(hour) : -1; }

// Rounds down to a ten-minute step: 15 selects item 1, "10"; 59 selects item 5, "50"; 60 would be
// item 6, past the list, so -1.
int MinuteSelection(uint32_t minute) { return minute / 10 < kMinuteItems ? static_cast<int>(minute / 10) : -1; }

std::array<uint32_t, kWeekdays> WeekdayFlags(const SCHEDULEINFO& s) {
  return {s.dwSun, s.dwMon, s.dwTue, s.dwWed, s.dwThu, s.dwFri, s.dwSat};
}

ScheduleView ShowSchedule(const SCHEDULEINFO& schedule) {
  ScheduleView view{};
  view.enableSelected = schedule.dwEnable != 0;
  const auto flags = WeekdayFlags(schedule);
  for (size_t d = 0; d < kWeekdays; ++d) view.days[d] = flags[d] != 0;
  view.hourSelection = HourSelection(schedule.dwHour);
  view.minuteSelection = MinuteSelection(schedule.dwMinute);
  // Exactly 1, as the page was always built; any other nonzero switch shows
  // "Enable" with the controls disabled until the radio button is clicked.
  view.controlsEnabled = schedule.dwEnable == 1;
  return view;
}

unsigned ReadSchedule(const ScheduleControls& c, SCHEDULEINFO* schedule) {
  schedule->dwEnable = c.enableSelected ? 1 : 0;
  if (!c.enableSelected) return 0;
  uint32_t* const days[kWeekdays] = {&schedule->dwSun, &schedule->dwMon, &schedule->dwTue, &schedule->dwWed,
                                     &schedule->dwThu, &schedule->dwFri, &schedule->dwSat};
  bool any = false;
  for (size_t d = 0; d < kWeekdays; ++d) {
    *days[d] = c.days[d] ? 1 : 0;
    any = any || c.days[d];
  }
  // Nine digits give at most 999999999, which fits int32_t, so the saturation in LeadingDecimal is
  // not reached here.
  schedule->dwHour = static_cast<uint32_t>(LeadingDecimal(c.hourText, kScheduleTextChars));
  schedule->dwMinute = static_cast<uint32_t>(LeadingDecimal(c.minuteText, kScheduleTextChars));
  return any ? 0 : IDS_NO_WEEKDAY;
}

bool ReadSheet(ISettingSheetView& view, SheetValues& values) {
  const IntervalReadBack interval = ReadInterval(view.IntervalText());
  values.intervalSeconds = interval.seconds;
  // Covers both kinds of failure: "2" is selected and gets the range message, "12a" is only
  // selected because 12 lies in range.
  if (!interval.checked) view.SelectIntervalText();
  if (interval.seconds < kIntervalMinSeconds || interval.seconds > kIntervalMaxSeconds) {
    view.ShowInputError(IDS_INTERVAL_RANGE, IDS_INPUT_ERROR);
    return false;
  }
  if (!interval.checked) return false;
  const unsigned scheduleError = ReadSchedule(view.ScheduleState(), &values.schedule);
  if (scheduleError != 0) {
    view.ShowInputError(scheduleError, IDS_INPUT_ERROR);
    return false;
  }
  values.shutdown = ShutdownSwitch(view.ShutdownTicked());
  return true;
}

}  // namespace kovan::settings
