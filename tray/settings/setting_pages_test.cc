/*
 * Checks the page rules and the OK sequence without any window. FakeSheet hands ReadSheet preset
 * control states and records the reactions, counting selections and keeping each message box as a
 * pair of string ids. The tests can therefore compare the return value, the stored values and the
 * visible reactions of one call. Tests that go through ReadSheet build a new FakeSheet and
 * SheetValues for each case, so no counts carry over.
 */
#include "tray/settings/setting_pages.h"

#include <gtest/gtest.h>

#include <vector>

#include "resources/navlix-u/resource.h"

namespace kovan::settings {
namespace {

// The dialog's pages as OK finds them, and what OK did to them.
class FakeSheet : public ISettingSheetView {
 public:
  std::string IntervalText() override { return interval; }
  void SelectIntervalText() override { ++selected; }
  ScheduleControls ScheduleState() override { return schedule; }
  bool ShutdownTicked() override { return shutdown; }
  void ShowInputError(unsigned textId, unsigned captionId) override { boxes.push_back({textId, captionId}); }

  // The defaults pass OK: 5 is in range, and a disabled schedule needs no weekday. A test
  // therefore sets only the controls it is about.
  std::string interval = "5";
  ScheduleControls schedule{false, {}, "", ""};
  bool shutdown = false;
  int selected = 0;
  std::vector<std::pair<unsigned, unsigned>> boxes;
};

TEST(IntervalPage, OkChecksTheText) {
  // The column selected follows any failed check, rangeBox only a value outside 3-1000. "12a"
  // reads as 12 and so gets no box. "-5" reads as 0 because the minus sign is no digit, and the
  // long run of nines saturates at INT32_MAX.
  const struct {
    const char* text;
    bool closes;
    int32_t stored;
    bool selected;
    bool rangeBox;
  } cases[] = {
      {"2", false, 2, true, true},        {"3", true, 3, false, false},
      {"1000", true, 1000, false, false}, {"1001", false, 1001, true, true},
      {"", false, 0, true, true},         {"12a", false, 12, true, false},
      {"a12", false, 0, true, true},      {"0005", true, 5, false, false},
      {"-5", false, 0, true, true},       {"99999999999", false, 2147483647, true, true},
  };
  for (const auto& c : cases) {
    FakeSheet view;
    view.interval = c.text;
    SheetValues values;
    // No case expects 77, so a value that was not stored would be noticed.
    values.intervalSeconds = 77;
    EXPECT_EQ(ReadSheet(view, values), c.closes) << c.text;
    EXPECT_EQ(values.intervalSeconds, c.stored) << c.text;  // stored even when the check fails
    EXPECT_EQ(view.selected, c.selected ? 1 : 0) << c.text;
    const std::vector<std::pair<unsigned, unsigned>> box = {{IDS_INTERVAL_RANGE, IDS_INPUT_ERROR}};
    EXPECT_EQ(view.boxes, c.rangeBox ? box : decltype(box){}) << c.text;
  }
}

TEST(IntervalPage, MillisecondsBecomeWholeSeconds) {
  EXPECT_EQ(IntervalSeconds(5500), 5);
  EXPECT_EQ(IntervalText(IntervalSeconds(5500)), "5");
  // The round trip drops the half second: 5500 ms becomes 5 s, then "5", then 5000 ms.
  EXPECT_EQ(IntervalMilliseconds(ReadInterval(IntervalText(IntervalSeconds(5500))).seconds), 5000u);
  EXPECT_EQ(IntervalMilliseconds(1000), 1000000u);
}

// Holds values that need care when shown: a weekday flag of 7, an hour with no item in the list,
// and a minute between two items.
SCHEDULEINFO Loaded() {
  SCHEDULEINFO s{};
  s.dwEnable = 0;
  s.dwMon = 1;
  s.dwFri = 7;
  s.dwHour = 24;
  s.dwMinute = 15;
  return s;
}

TEST(SchedulePage, ShowsTheStoredSchedule) {
  EXPECT_EQ(HourItems().size(), 24u);
  EXPECT_EQ(HourItems().front(), "00");
  EXPECT_EQ(HourItems()[9], "09");
  EXPECT_EQ(HourItems().back(), "23");
  EXPECT_EQ(MinuteItems(), (std::vector<std::string>{"00", "10", "20", "30", "40", "50"}));
  // Each number goes through both functions, which is why 24 selects no hour but does select
  // minute item 2, "20".
  const struct {
    uint32_t value;
    int hour, minute;
  } selections[] = {{0, 0, 0}, {15, 15, 1}, {23, 23, 2}, {24, -1, 2}, {59, -1, 5}, {60, -1, -1}, {1000, -1, -1}};
  for (const auto& c : selections) {
    EXPECT_EQ(HourSelection(c.value), c.hour) << c.value;
    EXPECT_EQ(MinuteSelection(c.value), c.minute) << c.value;
  }
  SCHEDULEINFO s = Loaded();
  ScheduleView v = ShowSchedule(s);
  EXPECT_FALSE(v.enableSelected);
  EXPECT_FALSE(v.controlsEnabled);
  // Sunday is index 0, so Monday is 1 and Friday 5. Friday's stored 7 shows as an ordinary tick.
  EXPECT_EQ(v.days, (std::array<bool, 7>{false, true, false, false, false, true, false}));
  EXPECT_EQ(v.hourSelection, -1);
  EXPECT_EQ(v.minuteSelection, 1);  // "10"
  s.dwEnable = 1;
  EXPECT_TRUE(ShowSchedule(s).controlsEnabled);
  s.dwEnable = 2;  // selected as enabled, but the controls start disabled
  EXPECT_TRUE(ShowSchedule(s).enableSelected);
  EXPECT_FALSE(ShowSchedule(s).controlsEnabled);
}

TEST(SchedulePage, OkReadsTheScheduleBack) {
  // Disabled: only the switch; the loaded weekdays, hour and minute stay.
  {
    FakeSheet view;
    // The ticks and times all differ from Loaded somewhere, so reading them in spite of the
    // disabled switch would change the result.
    view.schedule = {false, {true, true, true, true, true, true, true}, "07", "30"};
    SheetValues values;
    values.schedule = Loaded();
    // Starting enabled makes the switch the one field that OK has to change.
    values.schedule.dwEnable = 1;
    ASSERT_TRUE(ReadSheet(view, values));
    SCHEDULEINFO want = Loaded();
    want.dwEnable = 0;
    EXPECT_EQ(std::memcmp(&values.schedule, &want, sizeof want), 0);
  }
  // Enabled without a weekday: string 89.
  {
    FakeSheet view;
    // The default interval passes, so the refusal can only come from the missing weekday.
    view.schedule = {true, {}, "07", "30"};
    SheetValues values;
    EXPECT_FALSE(ReadSheet(view, values));
    EXPECT_EQ(view.boxes, (std::vector<std::pair<unsigned, unsigned>>{{IDS_NO_WEEKDAY, IDS_INPUT_ERROR}}));
  }
  // Enabled: flags exactly 0 or 1, hour and minute their leading digits.
  const struct {
    const char* hour;
    const char* minute;
    uint32_t h, m;
  } times[] = {{"07", "30", 7, 30}, {"", "10", 0, 10}, {"x5", "45x", 0, 45}, {"1234567890", "99", 123456789, 99}};
  for (const auto& t : times) {
    FakeSheet view;
    view.schedule = {true, {false, true, false, false, false, true, true}, t.hour, t.minute};
    SheetValues values;
    values.schedule = Loaded();
    ASSERT_TRUE(ReadSheet(view, values)) << t.hour;
    const SCHEDULEINFO& s = values.schedule;
    EXPECT_EQ(s.dwEnable, 1u);
    // Friday was loaded as 7 and comes back as 1, because the tick replaces the stored flag.
    EXPECT_EQ(WeekdayFlags(s), (std::array<uint32_t, 7>{0, 1, 0, 0, 0, 1, 1}));
    EXPECT_EQ(s.dwHour, t.h) << t.hour;
    EXPECT_EQ(s.dwMinute, t.m) << t.minute;
  }
}

TEST(ShutdownPage, SwitchIsExactlyZeroOrOne) {
  for (bool ticked : {false, true}) {
    FakeSheet view;
    view.shutdown = ticked;
    SheetValues values;
    // 5 is neither expected result, so both rounds prove that the switch is written.
    values.shutdown = 5;
    ASSERT_TRUE(ReadSheet(view, values));
    EXPECT_EQ(values.shutdown, ticked ? 1u : 0u);
  }
}

// A refused interval reads no other page.
TEST(SettingSheet, RefusedIntervalLeavesTheOtherPages) {
  FakeSheet view;
  view.interval = "1";
  // Had reading gone on, the hour would have become 1 and the missing weekday would have added a
  // second box.
  view.schedule = {true, {}, "1", "1"};
  view.shutdown = true;
  SheetValues values;
  values.schedule = Loaded();
  EXPECT_FALSE(ReadSheet(view, values));
  EXPECT_EQ(values.schedule.dwHour, 24u);
  EXPECT_EQ(values.shutdown, 0u);
  EXPECT_EQ(view.boxes.size(), 1u);
}

}  // namespace
}  // namespace kovan::settings
