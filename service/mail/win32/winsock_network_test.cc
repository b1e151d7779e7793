// The string table texts of the service program, through LoadStringA.
#include "service/mail/win32/winsock_network.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace kovan {
namespace {

// The program is loaded as a data file, so its resources can be read without running its code. The
// heading is compared only when the expected language is not "ja".
TEST(Win32MailStrings, SubjectAndHeadingFromTheServiceProgram) {
  const std::string path = std::string("Z:") + KOVAN_BIN_DIR + "/navlix-s.exe";
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr) << path;
  CWin32MailStrings strings(module);
  const char* lang = std::getenv("KOVAN_EXPECT_LANG");
  EXPECT_EQ(strings.Load(IDS_MAIL_SUBJECT, 255), "[TORVENIX NAVLIX Notification]");
  if (lang == nullptr || std::string(lang) != "ja") {
    EXPECT_EQ(strings.Load(IDS_MAIL_HEADING, 127), "The following error occrred.\r\n");
  }
  // Cut to 8 chars, the opening bracket included.
  EXPECT_EQ(strings.Load(IDS_MAIL_SUBJECT, 8), "[TORVENI");
  // LoadStringA finds nothing for this id, and Load turns that into an empty string.
  constexpr uint32_t kNoSuchString = 999;
  EXPECT_EQ(strings.Load(kNoSuchString, 255), "");
  FreeLibrary(module);
}

}  // namespace
}  // namespace kovan
