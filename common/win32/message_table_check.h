// Test support: a program's message-table resource, as FormatMessageA reads
// it, against the portable formatter on the same .mc source. Used by the
// Win32 tests of every program that carries a message table.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/message_table.h"
#include "common/report.h"
#include "common/win32/win32_reporting.h"

namespace kovan::testing {

// A built program of this build (KOVAN_BIN_DIR), loaded as a data file.
inline HMODULE LoadProgramAsData(const char* exeName) {
  const std::string path = std::string("Z:") + KOVAN_BIN_DIR + "/" + exeName;
  return LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

// The language a test run expects: Japanese when KOVAN_EXPECT_LANG=ja.
inline uint16_t ExpectedTestLanguage() {
  const char* want = std::getenv("KOVAN_EXPECT_LANG");
  return want != nullptr && std::string(want) == "ja" ? kLangJapanese : kLangEnglish;
}

// Inserts that fit the message's insert numbers and kinds; text inserts
// point into *texts.
inline std::vector<MsgArg> InsertsFor(const std::string& stored, std::vector<std::string>* texts) {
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

// Every id from first to last formats to the same bytes through the module
// and through the table, in lang; an id between them that the table lacks
// (the tables leave ranges free for messages to come) and the id after last
// are unknown to the module.
inline void ExpectModuleMatchesTable(HMODULE module, const MessageTable& table, uint32_t first, uint32_t last,
                                     uint16_t lang) {
  ASSERT_NE(module, nullptr) << GetLastError();
  if (lang == kLangJapanese) {
    ASSERT_EQ(GetACP(), 932u);
  }
  CWin32MessageSource platform(module);
  CTableMessageSource portable(table, lang, /*ansi=*/true);
  for (uint32_t id = first; id <= last; ++id) {
    const MessageEntry* entry = table.Find(id, lang);
    if (entry == nullptr) {
      std::string text;
      EXPECT_NE(platform.Format(id, {}, &text), 0u) << id;
      continue;
    }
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

}  // namespace kovan::testing
