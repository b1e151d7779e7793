#include "common/report.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/platform/clock_fake.h"
#include "common/report_flood.h"
#include "common/service_message_ids.h"

namespace kovan {
namespace {

using testing::CFakeClock;

constexpr uint32_t kNoSuchMessage = 99;  // below every table

class RecordingBoxes : public IMessageBoxSink {
 public:
  uint32_t Show(const std::string& text) override {
    shown.push_back(text);
    return failNext ? (failNext = false, 1400u) : 0u;
  }
  std::vector<std::string> shown;
  bool failNext = false;
};

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetReporting({&messages_, &events_, &boxes_}); }
  void TearDown() override { SetReporting(previous_); }
  CTableMessageSource messages_{ServiceMessageTable()};
  CEventRecorder events_;
  RecordingBoxes boxes_;
  Reporting previous_;
};

TEST_F(ReportTest, ErrorEventCarriesTextAndNumberTwice) {
  MyReportError(5, MSG_START_ERROR, "CreateNamedPipe()");
  auto ev = events_.Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, EVENTLOG_ERROR_TYPE_);
  EXPECT_EQ(ev[0].eventId, MSG_ERROR_EVENT);
  ASSERT_EQ(ev[0].strings.size(), 3u);
  EXPECT_EQ(ev[0].strings[0], "Error occurred on service start up process.\r\n\r\nCreateNamedPipe()\r\n");
  EXPECT_EQ(ev[0].strings[1], "5");
  EXPECT_EQ(ev[0].strings[2], "5");
}

TEST_F(ReportTest, UnknownIdWritesNothing) {
  MyReportError(5, kNoSuchMessage, "x");
  MyReportEventV(EVENTLOG_WARNING_TYPE_, kNoSuchMessage, {});
  EXPECT_TRUE(events_.Events().empty());
}

#if !KOVAN_MONITOR_EDITION
TEST_F(ReportTest, NotificationEventHasOneString) {
  MyReportEvent(EVENTLOG_WARNING_TYPE_, MSG_DEGRADING, 1);
  auto ev = events_.Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, EVENTLOG_WARNING_TYPE_);
  EXPECT_EQ(ev[0].eventId, MSG_NOTIFICATION);
  EXPECT_EQ(ev[0].strings, std::vector<std::string>{"- Degrading detected on PhysicalDrive1 RAID Hard disk.\r\n"});
}
#endif

TEST_F(ReportTest, MyErrorFramesTextWithSystemText) {
  MyError(5, MSG_CANNOT_REGISTER, "OpenSCManager()");
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0],
            "Service program cannot register to SCM data base.\r\n\r\nOpenSCManager()\r\n\r\nError(5): Access "
            "denied.\r\n");
}

TEST_F(ReportTest, Fallbacks) {
  EXPECT_EQ(MyMessageBox(kNoSuchMessage), 317u);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0], "MyMessageBox(99) : Error (317)");

  boxes_.shown.clear();
  MyError(12345, MSG_CANNOT_REGISTER, "x");  // no system text for 12345
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0], "MyError(12345, 105) : Error (317)");

  boxes_.shown.clear();
  boxes_.failNext = true;
  EXPECT_EQ(MyMessageBox(MSG_NOT_SUPPORTED_OS), 1400u);
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(boxes_.shown[1], "MyMessageBox(101) : Error (1400)");
}

// Flood control: one client or one failing enclosure must not push the real
// events out of a sized log.
class ReportFloodTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetReporting({&messages_, &flood_, nullptr}); }
  void TearDown() override { SetReporting(previous_); }
  size_t Count(const std::string& text, const std::string& error) {
    size_t n = 0;
    for (const RecordedEvent& e : events_.Events()) n += e.strings[0] == text && e.strings[1] == error;
    return n;
  }
  CFakeClock clock_{{2026, 1, 5, 1, 0, 0, 0}, 0xFFFFFFFFu - 20000};  // the tick count wraps in 20 s
  CTableMessageSource messages_{ServiceMessageTable()};
  CEventRecorder events_;
  CFloodControlledEventSink flood_{events_, messages_, clock_};
  Reporting previous_;
};

const std::string kRunError = "Error occurred during service running.\r\n\r\n";

TEST_F(ReportFloodTest, IdenticalReportsWithinAMinuteAreWrittenOnceThenCounted) {
  const std::string scenario = kRunError + "scenario line 1\r\n";
  for (int i = 0; i < 2000; ++i) MyReportError(13, MSG_RUN_ERROR, "scenario line 1");
  EXPECT_EQ(events_.Events().size(), 1u);
  // Any other insert or error number is another report.
  MyReportError(13, MSG_RUN_ERROR, "scenario line 2");
  MyReportError(5, MSG_RUN_ERROR, "scenario line 1");
  EXPECT_EQ(events_.Events().size(), 3u);
  // The window is a minute from the report written, across the wrap.
  clock_.Advance(59999);
  MyReportError(13, MSG_RUN_ERROR, "scenario line 1");
  EXPECT_EQ(Count(scenario, "13"), 1u);
  clock_.Advance(1);
  MyReportError(13, MSG_RUN_ERROR, "scenario line 1");
  const std::vector<RecordedEvent> ev = events_.Events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[3].strings[0],
            scenario + "This report came 2000 more times in the minute before; the repeats were not written.\r\n");
  EXPECT_EQ(ev[3].strings[1], "13");
  // A new minute begins with that report.
  MyReportError(13, MSG_RUN_ERROR, "scenario line 1");
  EXPECT_EQ(events_.Events().size(), 4u);
}

TEST_F(ReportFloodTest, DifferentReportsAreAllWritten) {
  for (uint32_t n = 0; n < 1000; ++n) MyReportError(13, MSG_RUN_ERROR, "scenario line " + std::to_string(n));
  EXPECT_EQ(events_.Events().size(), 1000u);
  // The latest of them is remembered: its repeat is held back.
  MyReportError(13, MSG_RUN_ERROR, "scenario line 999");
  EXPECT_EQ(events_.Events().size(), 1000u);
}

// A client picks the inserts of its reports (a request of every size is
// another text): the pipe exchange's reports are limited by their message.
TEST_F(ReportFloodTest, ClientReportsAreLimitedByTheirMessageWhateverTheirInserts) {
  for (uint32_t size = 1; size < 3913; ++size) MyReportError(13, MSG_RECEIVE_SIZE, size, 3913);
  for (uint32_t n = 0; n < 100; ++n) MyReportError(13, MSG_SEND_SIZE, n, 4038);
  std::vector<RecordedEvent> ev = events_.Events();
  ASSERT_EQ(ev.size(), 2 * CReportThrottle::kKindLimit);
  for (uint32_t i = 0; i < CReportThrottle::kKindLimit; ++i) {
    EXPECT_EQ(ev[i].strings[0], "Failed to receive data.(" + std::to_string(i + 1) + "/3913)\r\n");
  }
  // Other reports are not held back by the client's.
  MyReportError(13, MSG_RUN_ERROR, "scenario line 1");
  EXPECT_EQ(events_.Events().size(), 2 * CReportThrottle::kKindLimit + 1);
  // The minute closes with the count of what was left out, message by message.
  clock_.Advance(CReportThrottle::kWindowMs);
  MyReportError(13, MSG_RECEIVE_SIZE, 3912, 3913);
  MyReportError(13, MSG_RECEIVE_SIZE, 3911, 3913);
  ev = events_.Events();
  ASSERT_EQ(ev.size(), 2 * CReportThrottle::kKindLimit + 3);
  EXPECT_EQ(ev.back().strings[0], "Failed to receive data.(3911/3913)\r\n");
  EXPECT_EQ(ev[ev.size() - 2].strings[0],
            "Failed to receive data.(3912/3913)\r\n"
            "3907 more reports of this kind came before this one and were not written.\r\n");
  MyReportError(13, MSG_SEND_SIZE, 100, 4038);
  EXPECT_NE(events_.Events().back().strings[0].find("95 more reports of this kind"), std::string::npos);
  // Identical ones are still written once a minute, and counted as repeats.
  events_.Clear();
  for (int i = 0; i < 50; ++i) MyReportError(109, MSG_RECEIVE_ERROR, "ReadFile()");
  clock_.Advance(CReportThrottle::kWindowMs);
  MyReportError(109, MSG_RECEIVE_ERROR, "ReadFile()");
  ev = events_.Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].strings[0],
            "Error occurred during receive pending.\r\n\r\nReadFile()\r\n"
            "This report came 49 more times in the minute before; the repeats were not written.\r\n");
}

// More kinds of reports than are remembered: the counts of the forgotten
// ones are still told, with the next report of their message.
TEST_F(ReportFloodTest, CountsAreKeptBeyondTheRememberedReports) {
  const uint32_t kinds = CReportThrottle::kRemembered + 44;
  for (uint32_t n = 0; n < kinds; ++n) {
    for (int i = 0; i < 3; ++i) MyReportError(13, MSG_RUN_ERROR, "scenario line " + std::to_string(n));
  }
  clock_.Advance(CReportThrottle::kWindowMs);
  for (uint32_t n = 0; n < kinds; ++n) MyReportError(13, MSG_RUN_ERROR, "scenario line " + std::to_string(n));
  // Every one of the 2 x kinds repeats is counted in some note.
  const std::regex repeats("came (\\d+) more times|(\\d+) more reports of this kind");
  uint64_t told = 0;
  for (const RecordedEvent& e : events_.Events()) {
    for (std::sregex_iterator it(e.strings[0].begin(), e.strings[0].end(), repeats), end; it != end; ++it) {
      told += std::stoul((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    }
  }
  EXPECT_EQ(told, 2u * kinds);
}

#if !KOVAN_MONITOR_EDITION
TEST_F(ReportFloodTest, NotificationsAreNeverHeldBack) {
  for (int i = 0; i < 50; ++i) MyReportEvent(EVENTLOG_ERROR_TYPE_, MSG_HDD_ERROR, 1, 2);
  EXPECT_EQ(events_.Events().size(), 50u);
}
#endif

TEST_F(ReportTest, LongInsertsAreCutSoTheReportIsWritten) {
  // A scenario file with one 33000-character word: the event string must
  // stay within what the event log takes (31839 characters).
  const std::string word(33000, 'w');
  MyReportError(13, MSG_RUN_ERROR, "Simulator scenario \"x.scn\", line 1: unknown word \"" + word + "\"");
  auto ev = events_.Events();
  ASSERT_EQ(ev.size(), 1u);
  const std::string& text = ev[0].strings[0];
  EXPECT_LE(text.size(), kInsertLimit + 64);
  EXPECT_EQ(text.rfind("Error occurred during service running.\r\n\r\nSimulator scenario \"x.scn\", line 1", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 5), "...\r\n");
  // A cut never ends inside a multi-byte character (UTF-8 or code page 932).
  const std::string mixed = std::string(kInsertLimit - 4, 'a') + "\xC3\xA9\x83\x40" + std::string(100, 'b');
  MyReportError(13, MSG_RUN_ERROR, mixed);
  ev = events_.Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_NE(ev[1].strings[0].find(std::string(kInsertLimit - 4, 'a') + "...\r\n"), std::string::npos);
  // Short texts and numbers are left alone.
  MyReportError(5, MSG_START_ERROR, "CreateNamedPipe()");
  EXPECT_EQ(events_.Events()[2].strings[0], "Error occurred on service start up process.\r\n\r\nCreateNamedPipe()\r\n");
}

}  // namespace
}  // namespace kovan
