// The service's message tables as the platform sees them: FormatMessageA on
// the built service program must give the bytes of the portable formatter.
#include "common/win32/win32_reporting.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "common/edition.h"

namespace kovan {
namespace {

HMODULE ServiceModule() {
  static HMODULE module = [] {
    std::string path = std::string("Z:") + KOVAN_BIN_DIR + (kMonitorEdition ? "/pelkar-s.exe" : "/navlix-s.exe");
    return LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }();
  return module;
}

// Inserts that fit the message's insert numbers and kinds.
std::vector<MsgArg> InsertsFor(const std::string& stored, std::vector<std::string>* texts) {
  std::vector<MsgArg> args;
  texts->reserve(10);
  for (int n = 1; n <= 9; ++n) {
    const std::string tag = "%" + std::to_string(n);
    const size_t at = stored.find(tag);
    if (at == std::string::npos) break;
    if (stored.compare(at + tag.size(), 3, "!d!") == 0) {
      args.emplace_back(40 + n);
    } else {
      texts->push_back("insert" + std::to_string(n));
      args.emplace_back(texts->back());
    }
  }
  return args;
}

uint16_t ExpectedLanguage() {
  const char* want = std::getenv("KOVAN_EXPECT_LANG");
  if (want != nullptr && std::string(want) == "ja") return kLangJapanese;
  return kLangEnglish;
}

TEST(Win32Messages, FormatMessageMatchesPortableFormatterForEveryId) {
  ASSERT_NE(ServiceModule(), nullptr) << GetLastError();
  const uint16_t lang = ExpectedLanguage();
  if (lang == kLangJapanese) {
    ASSERT_EQ(GetACP(), 932u);
  }
  CWin32MessageSource platform(ServiceModule());
  CTableMessageSource portable(ServiceMessageTable(), lang, /*ansi=*/true);
  const uint32_t last = kMonitorEdition ? 119 : 134;
  for (uint32_t id = 100; id <= last; ++id) {
    const MessageEntry* entry = ServiceMessageTable().Find(id, lang);
    ASSERT_NE(entry, nullptr);
    std::vector<std::string> texts;
    const std::vector<MsgArg> args = InsertsFor(std::string(entry->utf8, entry->utf8Length), &texts);
    std::string fromPlatform, fromPortable;
    ASSERT_EQ(platform.Format(id, args, &fromPlatform), 0u) << id;
    ASSERT_EQ(portable.Format(id, args, &fromPortable), 0u) << id;
    EXPECT_EQ(fromPlatform, fromPortable) << "message " << id;
  }
  std::string text;
  EXPECT_NE(platform.Format(last + 1, {}, &text), 0u);
}

class RecordingBoxes : public IMessageBoxSink {
 public:
  uint32_t Show(const std::string& text) override {
    shown.push_back(text);
    return 0;
  }
  std::vector<std::string> shown;
};

TEST(Win32Messages, ReportingOnThePlatformTable) {
  ASSERT_NE(ServiceModule(), nullptr);
  if (ExpectedLanguage() != kLangEnglish) GTEST_SKIP() << "English texts only";
  CWin32MessageSource platform(ServiceModule());
  CEventRecorder events;
  RecordingBoxes boxes;
  const Reporting previous = SetReporting({&platform, &events, &boxes});

  MyReportError(5, 111, "CreateNamedPipe()");
  MyReportError(5, 9999, "x");  // unknown id: nothing written
  const auto written = events.Events();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].eventId, 108u);
  EXPECT_EQ(
      written[0].strings,
      (std::vector<std::string>{"Error occurred on service start up process.\r\n\r\nCreateNamedPipe()\r\n", "5", "5"}));

  EXPECT_EQ(MyMessageBox(9999), static_cast<uint32_t>(ERROR_MR_MID_NOT_FOUND));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0], "MyMessageBox(9999) : Error (317)");
  SetReporting(previous);
}

TEST(Win32Messages, ServiceStringTable) {
  if (kMonitorEdition) GTEST_SKIP() << "the monitor edition has no string table";
  ASSERT_NE(ServiceModule(), nullptr);
  char buf[256];
  ASSERT_GT(LoadStringA(ServiceModule(), 22, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "[TORVENIX NAVLIX Notification]");
  ASSERT_GT(LoadStringA(ServiceModule(), 23, buf, sizeof buf), 0);
  if (ExpectedLanguage() == kLangEnglish) {
    EXPECT_STREQ(buf, "The following error occrred.\r\n");
  }
}

}  // namespace
}  // namespace kovan
