#include "common/report.h"

#include <gtest/gtest.h>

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

TEST_F(ReportFloodTest, IdenticalReportsWithinAMinuteAreWrittenOnceThenCounted) {
  const std::string oneByte = "Failed to receive data.(1/3913)\r\n";
  for (int i = 0; i < 2000; ++i) MyReportError(13, MSG_RECEIVE_SIZE, 1, 3913);
  EXPECT_EQ(events_.Events().size(), 1u);
  // Any other insert or error number is another report.
  MyReportError(13, MSG_RECEIVE_SIZE, 2, 3913);
  MyReportError(5, MSG_RECEIVE_SIZE, 1, 3913);
  EXPECT_EQ(events_.Events().size(), 3u);
  // The window is a minute from the report written, across the wrap.
  clock_.Advance(59999);
  MyReportError(13, MSG_RECEIVE_SIZE, 1, 3913);
  EXPECT_EQ(Count(oneByte, "13"), 1u);
  clock_.Advance(1);
  MyReportError(13, MSG_RECEIVE_SIZE, 1, 3913);
  const std::vector<RecordedEvent> ev = events_.Events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[3].strings[0],
            oneByte + "This report came 2000 more times in the minute before; the repeats were not written.\r\n");
  EXPECT_EQ(ev[3].strings[1], "13");
  // A new minute begins with that report.
  MyReportError(13, MSG_RECEIVE_SIZE, 1, 3913);
  EXPECT_EQ(events_.Events().size(), 4u);
}

TEST_F(ReportFloodTest, DifferentReportsAreAllWritten) {
  for (uint32_t n = 0; n < 1000; ++n) MyReportError(13, MSG_RECEIVE_SIZE, n, 3913);
  EXPECT_EQ(events_.Events().size(), 1000u);
  // The latest of them is remembered: its repeat is held back.
  MyReportError(13, MSG_RECEIVE_SIZE, 999, 3913);
  EXPECT_EQ(events_.Events().size(), 1000u);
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
