#include "common/report.h"

#include <gtest/gtest.h>

namespace kovan {
namespace {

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
  MyReportError(5, 111, "CreateNamedPipe()");
  auto ev = events_.Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, EVENTLOG_ERROR_TYPE_);
  EXPECT_EQ(ev[0].eventId, 108u);
  ASSERT_EQ(ev[0].strings.size(), 3u);
  EXPECT_EQ(ev[0].strings[0], "Error occurred on service start up process.\r\n\r\nCreateNamedPipe()\r\n");
  EXPECT_EQ(ev[0].strings[1], "5");
  EXPECT_EQ(ev[0].strings[2], "5");
}

TEST_F(ReportTest, UnknownIdWritesNothing) {
  MyReportError(5, 99, "x");
  MyReportEventV(EVENTLOG_WARNING_TYPE_, 99, {});
  EXPECT_TRUE(events_.Events().empty());
}

#if !KOVAN_MONITOR_EDITION
TEST_F(ReportTest, NotificationEventHasOneString) {
  MyReportEvent(EVENTLOG_WARNING_TYPE_, 122, 1);
  auto ev = events_.Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, EVENTLOG_WARNING_TYPE_);
  EXPECT_EQ(ev[0].eventId, 107u);
  EXPECT_EQ(ev[0].strings, std::vector<std::string>{"- Degrading detected on PhysicalDrive1 RAID Hard disk.\r\n"});
}
#endif

TEST_F(ReportTest, MyErrorFramesTextWithSystemText) {
  MyError(5, 105, "OpenSCManager()");
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0],
            "Service program cannot register to SCM data base.\r\n\r\nOpenSCManager()\r\n\r\nError(5): Access "
            "denied.\r\n");
}

TEST_F(ReportTest, Fallbacks) {
  EXPECT_EQ(MyMessageBox(99), 317u);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0], "MyMessageBox(99) : Error (317)");

  boxes_.shown.clear();
  MyError(12345, 105, "x");  // no system text for 12345
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0], "MyError(12345, 105) : Error (317)");

  boxes_.shown.clear();
  boxes_.failNext = true;
  EXPECT_EQ(MyMessageBox(101), 1400u);
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(boxes_.shown[1], "MyMessageBox(101) : Error (1400)");
}

}  // namespace
}  // namespace kovan
