/*
 * Checks the report functions on hand-built data, with no pipe and no running service. Record and
 * Entry make the raw parts, and Of joins them into a Snapshot whose summary agrees with its
 * records. The tests then compare the produced lines word for word, or by a telling fragment for
 * the longer notes. Event lines come from CEventFileCopy::Line, so the writer and the parser are
 * held to the same format. CNotes remembers what it has said, so the order of calls in its test
 * matters.
 */
#include "tools/watch/watch_report.h"

#include <gtest/gtest.h>

#include "common/service_message_ids.h"
#include "service/engine/summary.h"
#include "service/host/event_copy.h"

namespace kovan::watch {
namespace {

// One supported enclosure on the drive, with the status code, the flags of
// disks 1 and 2 (high and low nibble) and the progress byte.
KOVANINFO Record(uint8_t drive, uint8_t status, uint8_t flags12, uint8_t progress = 0) {
  // Zeroed first, so dwError stays 0 unless a test sets it; a nonzero value turns the whole report
  // line into "given up".
  KOVANINFO k{};
  k.byDrive = drive;
  k.bSupported = 1;
  RecordBytes(k)[rec::kStatus] = static_cast<uint8_t>(0x10 | status);  // RAID1
  // One nibble per disk, as the expected texts show: in 0x53 the 5 reads HDD1 ok and the 3 HDD2
  // rebuilding; a low nibble of 9 is an error, 1 is normal.
  RecordBytes(k)[rec::kHddFlags12] = flags12;
  RecordBytes(k)[rec::kProgress] = progress;
  return k;
}

// Entries are matched to records by position, and a record without one gets a zeroed entry. The
// records must fit in Summary.Entry and in the one-byte Count.
Snapshot Of(std::vector<KOVANINFO> records, std::vector<SUMMARYENTRY> entries = {}) {
  Snapshot s;
  s.records = std::move(records);
  s.response.Count = static_cast<uint8_t>(s.records.size());
  for (size_t i = 0; i < s.records.size(); ++i) {
    SUMMARYENTRY e{};
    if (i < entries.size()) e = entries[i];
    // Overwrites the state of a passed entry so that it cannot contradict the record. The status
    // moves to the high nibble and the drive takes the low one: status byte 0x12 on drive 3 gives
    // 0x23. Drive numbers must therefore stay below 16.
    e.byState = static_cast<uint8_t>(((RecordBytes(s.records[i])[rec::kStatus] & 0x0F) << 4) | s.records[i].byDrive);
    s.response.Summary.Entry[i] = e;
  }
  return s;
}

// The monitor edition ignores the alarm argument, which is why the temperature case further down
// is compiled out there as well.
SUMMARYENTRY Entry(uint8_t hddCase, uint8_t alarm = 0) {
  SUMMARYENTRY e{};
  e.byHddCase = hddCase;
#if !KOVAN_MONITOR_EDITION
  e.byAlarm = alarm;
#endif
  return e;
}

// The byte counts 256ths: 51 / 256 = 0.1992 and 255 / 256 = 0.9961, so even the highest byte reads
// below 100 %.
TEST(WatchReport, ProgressAsTheFirmwareReportsIt) {
  EXPECT_EQ(ProgressText(51), "19.92 % (51/256)");  // a scenario's 20 %
  EXPECT_EQ(ProgressText(128), "50.00 % (128/256)");
  EXPECT_EQ(ProgressText(255), "99.61 % (255/256)");
  EXPECT_EQ(ProgressText(0), "0.00 % (0/256)");
}

TEST(WatchReport, OneLinePerEnclosure) {
  // Drive 1 rebuilds its mirror disk; drive 3 has a failed disk 2 and a case
  // fault at disk 1; drive 5 was given up.
  KOVANINFO givenUp = Record(5, kStatusNormal, 0x51);
  givenUp.dwError = 23;
  Snapshot s =
      Of({Record(1, kStatusRebuilding, 0x53, 51), Record(3, kStatusDegrading, 0x59), givenUp}, {Entry(0), Entry(0x12)});
  // Of fills only Count and the entries, so the other header figures are set here; the "3
  // enclosure(s)" comes from the three records.
  s.response.ID = 5;
  s.response.Summary.ErrorID = 3;
  s.response.Interval = 3000;
  s.response.Next = 5700;
  EXPECT_EQ(SummaryHeader(s.response), "ID 5, ErrorID 3, 3 enclosure(s), interval 3000 ms, next poll in 5700 ms");
  const std::vector<std::string> lines = EnclosureLines(s);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "PhysicalDrive1: rebuilding 19.92 % (51/256), HDD1 ok, HDD2 rebuilding");
  EXPECT_EQ(lines[1], "PhysicalDrive3: degrading, HDD1 ok, HDD2 error, case fault at HDD1");
  EXPECT_EQ(lines[2], "PhysicalDrive5: given up with error 23");
}

TEST(WatchReport, EventLinesAsTheServiceCopiesThem) {
  EventLine e;
  // Only the first insert becomes the event's text: its inner line break turns into one space, the
  // trailing one is dropped, and "second\tstring" does not appear.
  ASSERT_TRUE(ParseEventLine(
      CEventFileCopy::Line(1, MSG_ERROR_EVENT, {"- The machine needed\r\nto be shut down.\r\n", "second\tstring"}),
      &e));
  // The types are the Windows event log's values: 1 error, 2 warning, 4 information.
  EXPECT_EQ(e.type, 1);
  EXPECT_EQ(e.id, MSG_ERROR_EVENT);
  EXPECT_EQ(e.text, "- The machine needed to be shut down.");
  EXPECT_STREQ(EventKind(e.type), "error");

  ASSERT_TRUE(ParseEventLine(CEventFileCopy::Line(2, MSG_SIMULATOR_IN_USE, {"a \\ b"}), &e));
  EXPECT_EQ(e.text, "a \\ b");
  EXPECT_STREQ(EventKind(e.type), "warning");
  ASSERT_TRUE(ParseEventLine(CEventFileCopy::Line(4, MSG_DESCRIPTION, {}), &e));
  EXPECT_EQ(e.text, "");
  EXPECT_STREQ(EventKind(e.type), "information");

  // Each line breaks the "type, one space, id" start in its own way: nothing at all, no id, a
  // letter as type, a letter after the id, two spaces.
  for (const char* bad : {"", "1", "x 2\ttext", "1 x\ttext", "1  2"}) EXPECT_FALSE(ParseEventLine(bad, &e)) << bad;
}

// Recoveries compares the same drive in two snapshots and reports improvements only. A disk line
// needs an error before: degrading to normal gives an array line and then a disk line, while a
// finished rebuild (0x53 to 0x51) gives the array line alone. A drive found in just one snapshot
// gives nothing.
TEST(WatchReport, RecoveriesTheServiceWritesNoEventFor) {
  const struct {
    const char* what;
    Snapshot before, after;
    std::vector<std::string> expected;
  } cases[] = {
    {"rebuild ended",
     Of({Record(1, kStatusRebuilding, 0x53, 230)}),
     Of({Record(1, kStatusNormal, 0x51)}),
     {"PhysicalDrive1: the rebuild has ended, the array is normal again"}},
    {"disk replaced",
     Of({Record(1, kStatusDegrading, 0x59)}),
     Of({Record(1, kStatusRebuilding, 0x53, 51)}),
     {"PhysicalDrive1: HDD2 no longer reports an error (it is being rebuilt)"}},
    {"degrading ended",
     Of({Record(1, kStatusDegrading, 0x59)}),
     Of({Record(1, kStatusNormal, 0x51)}),
     {"PhysicalDrive1: the array is normal again (it was degrading)",
      "PhysicalDrive1: HDD2 no longer reports an error"}},
    {"case fault cleared",
     Of({Record(1, kStatusNormal, 0x51)}, {Entry(0x10)}),
     Of({Record(1, kStatusNormal, 0x51)}, {Entry(0)}),
     {"PhysicalDrive1: the case fault at HDD1 has cleared"}},
    {"nothing changed", Of({Record(1, kStatusDegrading, 0x59)}), Of({Record(1, kStatusDegrading, 0x59)}), {}},
    {"worse, not better", Of({Record(1, kStatusNormal, 0x51)}), Of({Record(1, kStatusDegrading, 0x59)}), {}},
    {"another drive", Of({Record(1, kStatusRebuilding, 0x53)}), Of({Record(3, kStatusNormal, 0x51)}), {}},
#if !KOVAN_MONITOR_EDITION
    {"temperature cleared",
     Of({Record(1, kStatusNormal, 0x51)}, {Entry(0x10, kAlarmTemperature)}),
     Of({Record(1, kStatusNormal, 0x51)}, {Entry(0)}),
     {"PhysicalDrive1: the case fault at HDD1 has cleared", "PhysicalDrive1: the temperature fault has cleared"}},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(Recoveries(c.before, c.after), c.expected) << c.what;
}

TEST(WatchReport, EachNoteOnce) {
  // Passed through OneLine because parsed event texts have lost their line breaks too; the two
  // could not match otherwise.
  const std::string needed = OneLine("- The machine needed to be shut down because ...\r\n");
  CNotes notes(needed);
  const Snapshot normal = Of({Record(1, kStatusNormal, 0x51)});
  const Snapshot rebuilding = Of({Record(1, kStatusRebuilding, 0x53, 51)});

  const std::vector<std::string> first = notes.AfterSummary(normal);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first[0].find("next monitoring pass"), std::string::npos);
  EXPECT_TRUE(notes.AfterSummary(normal).empty());

  // The general notes were used up by the first summary, so the progress note comes alone.
  const std::vector<std::string> progress = notes.AfterSummary(rebuilding);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_NE(progress[0].find("51/256, which reads 19.92 %"), std::string::npos) << progress[0];
  EXPECT_TRUE(notes.AfterSummary(rebuilding).empty());

  // A call without recoveries must not use up the note: the next call, with one, still gets it.
  EXPECT_TRUE(notes.AfterRecoveries({}).empty());
  EXPECT_EQ(notes.AfterRecoveries({"r"}).size(), 1u);
  EXPECT_TRUE(notes.AfterRecoveries({"r"}).empty());

  // Notification events all have id 107: the text tells them apart.
  EventLine other{1, 107, "- HDD error occurred on PhysicalDrive1 RAID Hard disk HDD2."};
  EventLine temperature{1, 107, "- The machine needed to be shut down because ..."};
  EXPECT_TRUE(notes.AfterEvent(other).empty());
  const std::vector<std::string> note = notes.AfterEvent(temperature);
  ASSERT_EQ(note.size(), 1u);
  EXPECT_NE(note[0].find("\"TempShtDwn\" 0"), std::string::npos) << note[0];
  EXPECT_TRUE(notes.AfterEvent(temperature).empty());
  EXPECT_TRUE(CNotes().AfterEvent(temperature).empty());  // the monitor edition has no such text
}

// A line break of two characters gives a single space, as a tab does, and white space at the end
// is dropped.
TEST(WatchReport, OneLine) {
  EXPECT_EQ(OneLine("- a\r\nb\tc\n\r\n  "), "- a b c");
  EXPECT_EQ(OneLine(""), "");
}

}  // namespace
}  // namespace kovan::watch
