// The tray program's message table as FormatMessage reads it from the
// edition's program (navlix-u.exe or pelkar-u.exe), against the portable
// table built from the same source.
#include <gtest/gtest.h>
#include <windows.h>

#include "common/edition.h"
#include "common/win32/message_table_check.h"
#include "tray/base/tray_messages.h"

namespace kovan::tray {
namespace {

TEST(TrayWin32Messages, FormatMessageMatchesPortableTable) {
  static HMODULE module = kovan::testing::LoadProgramAsData(kMonitorEdition ? "pelkar-u.exe" : "navlix-u.exe");
  kovan::testing::ExpectModuleMatchesTable(module, TrayMessageTable(), kFirstMessageId, kLastMessageId,
                                           kovan::testing::ExpectedTestLanguage());
}

}  // namespace
}  // namespace kovan::tray
