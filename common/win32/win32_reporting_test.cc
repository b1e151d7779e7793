// The service's message tables as the platform sees them: FormatMessageA on
// the built service program must give the bytes of the portable formatter.
#include "common/win32/win32_reporting.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "common/edition.h"
#include "common/service_message_ids.h"
#include "common/win32/message_table_check.h"

namespace kovan {
namespace {

// The program is loaded once, at the first call, and stays loaded for the later tests; a null
// result would be kept too.
HMODULE ServiceModule() {
  static HMODULE module = testing::LoadProgramAsData(kMonitorEdition ? "pelkar-s.exe" : "navlix-s.exe");
  return module;
}

TEST(Win32Messages, FormatMessageMatchesPortableFormatterForEveryId) {
  testing::ExpectModuleMatchesTable(ServiceModule(), ServiceMessageTable(), kFirstMessageId, kLastMessageId,
                                    testing::ExpectedTestLanguage());
}

// Keeps the texts in order instead of showing them, so no test waits for a click; the 0 it returns
// means success.
class RecordingBoxes : public IMessageBoxSink {
 public:
  uint32_t Show(const std::string& text) override {
    shown.push_back(text);
    return 0;
  }
  std::vector<std::string> shown;
};

// Reports go through the real FormatMessageA into recorders, which shows both the normal path and
// what becomes of an id the table lacks.
TEST(Win32Messages, ReportingOnThePlatformTable) {
  ASSERT_NE(ServiceModule(), nullptr);
  if (testing::ExpectedTestLanguage() != kLangEnglish) GTEST_SKIP() << "English texts only";
  CWin32MessageSource platform(ServiceModule());
  CEventRecorder events;
  RecordingBoxes boxes;
  const Reporting previous = SetReporting({&platform, &events, &boxes});

  MyReportError(5, MSG_START_ERROR, "CreateNamedPipe()");
  constexpr uint32_t kNoSuchMessage = 9999;
  MyReportError(5, kNoSuchMessage, "x");  // unknown id: nothing written
  const auto written = events.Events();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].eventId, MSG_ERROR_EVENT);
  // The formatted message becomes the first string of the event, and the error number 5 follows it
  // twice, as text.
  EXPECT_EQ(
      written[0].strings,
      (std::vector<std::string>{"Error occurred on service start up process.\r\n\r\nCreateNamedPipe()\r\n", "5", "5"}));

  // The format error 317 is returned, yet a box still appears: its text is made without the table
  // and names the id and that error.
  EXPECT_EQ(MyMessageBox(kNoSuchMessage), static_cast<uint32_t>(ERROR_MR_MID_NOT_FOUND));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0], "MyMessageBox(9999) : Error (317)");
  SetReporting(previous);
}

TEST(Win32Messages, ReportWithAVeryLongInsertIsWritten) {
  // A scenario file with one 33000-character word: the report must still
  // be formatted by the platform and fit an event string (31839 characters).
  ASSERT_NE(ServiceModule(), nullptr);
  CWin32MessageSource platform(ServiceModule());
  CEventRecorder events;
  const Reporting previous = SetReporting({&platform, &events, nullptr});
  MyReportError(13, MSG_RUN_ERROR,
                "Simulator scenario \"x.scn\", line 1: unknown word \"" + std::string(33000, 'w') + "\"");
  const auto written = events.Events();
  // Put back before the checks, because a failing ASSERT leaves the test at once and would leave
  // pointers to the locals platform and events installed.
  SetReporting(previous);
  ASSERT_EQ(written.size(), 1u);
  // The 33000 characters have to be cut to the insert limit; the 200 leave room for the message's
  // own words around the insert.
  EXPECT_LE(written[0].strings[0].size(), kInsertLimit + 200);
  EXPECT_NE(written[0].strings[0].find("Simulator scenario \"x.scn\", line 1"), std::string::npos);
}

TEST(Win32Messages, ServiceStringTable) {
  if (kMonitorEdition) GTEST_SKIP() << "the monitor edition has no string table";
  ASSERT_NE(ServiceModule(), nullptr);
  char buf[256];
  // LoadStringA gives the number of characters, 0 for a missing string.
  ASSERT_GT(LoadStringA(ServiceModule(), 22, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "[TORVENIX NAVLIX Notification]");
  ASSERT_GT(LoadStringA(ServiceModule(), 23, buf, sizeof buf), 0);
  if (testing::ExpectedTestLanguage() == kLangEnglish) {
    EXPECT_STREQ(buf, "The following error occrred.\r\n");
  }
}

}  // namespace
}  // namespace kovan
