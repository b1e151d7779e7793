// Test support: a program's string table as the built module holds it,
// against the STRINGTABLE blocks of its UTF-8 resource script, in every
// language the script gives. Used by the Win32 tests of the programs that
// carry a string table, as message_table_check.h is for message tables.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "common/string_table_source.h"

namespace kovan::testing {

// The string id of the module in exactly that language, in UTF-16; empty
// when the module has none.
inline std::wstring ModuleString(HMODULE module, unsigned id, uint16_t language) {
  HRSRC found = FindResourceExW(module, reinterpret_cast<LPCWSTR>(RT_STRING), MAKEINTRESOURCEW(id / 16 + 1), language);
  if (found == nullptr) return std::wstring();
  const auto* p = static_cast<const WCHAR*>(LockResource(LoadResource(module, found)));
  if (p == nullptr) return std::wstring();
  // A block of 16 counted strings.
  for (unsigned i = 0; i < id % 16; ++i) p += 1 + *p;
  return std::wstring(p + 1, *p);
}

inline std::wstring Utf16(const std::string& utf8) {
  std::wstring out(utf8.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                    out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

inline std::string Ansi(const std::wstring& text) {
  std::string out(text.size() * 2, '\0');
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                    static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Every id from first to last: the module holds, in each language of the
// script, exactly the script's text, and nothing for an id the script lacks;
// LoadStringA, as the program calls it, gives the text of language lang in
// the system's ANSI code page (lang: a language id, kLangEnglish or
// kLangJapanese).
inline void ExpectModuleMatchesStringTables(HMODULE module, const StringTables& tables, unsigned first, unsigned last,
                                            uint16_t lang) {
  ASSERT_NE(module, nullptr) << GetLastError();
  ASSERT_FALSE(tables.empty());
  for (const auto& [language, texts] : tables) {
    for (unsigned id = first; id <= last; ++id) {
      const auto text = texts.find(id);
      const std::wstring want = text != texts.end() ? Utf16(text->second) : std::wstring();
      EXPECT_TRUE(ModuleString(module, id, language) == want) << "string " << id << ", language " << language;
    }
  }
  const auto wanted = tables.find(lang);
  ASSERT_NE(wanted, tables.end());
  for (const auto& [id, text] : wanted->second) {
    if (id < first || id > last) continue;
    char buffer[1024] = {};
    const int n = LoadStringA(module, id, buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), Ansi(Utf16(text))) << "string " << id;
  }
}

}  // namespace kovan::testing
