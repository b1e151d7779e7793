// Test support: a program's string table as the built module holds it,
// against the STRINGTABLE blocks of its UTF-8 resource script, in every
// language the script gives. Used by the Win32 tests of the programs that
// carry a string table, as message_table_check.h is for message tables.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace kovan::test_support {

// id -> text, per language id (MAKELANGID), as a resource script gives it.
using StringTables = std::map<uint16_t, std::map<unsigned, std::string>>;

inline std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(std::string("Z:") + KOVAN_SOURCE_DIR + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A resource-script string literal's body: "" is a quote, and the escapes
// the resource compiler knows.
inline std::string UnquoteRc(const std::string& body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '"' && i + 1 < body.size() && body[i + 1] == '"') {
      out += '"';
      ++i;
    } else if (c == '\\' && i + 1 < body.size()) {
      const char e = body[++i];
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    } else {
      out += c;
    }
  }
  return out;
}

// The STRINGTABLE entries of script (UTF-8), with their symbolic ids
// resolved through the #defines of header.
inline StringTables ParseStringTables(const std::string& script, const std::string& header) {
  std::map<std::string, unsigned> ids;
  const std::regex define(R"(#define\s+(\w+)\s+(\d+))");
  for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
    ids[(*it)[1]] = static_cast<unsigned>(std::stoul((*it)[2]));
  }
  const std::map<std::string, uint16_t> languages = {
      {"LANG_ENGLISH", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)},
      {"LANG_JAPANESE", MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT)},
  };
  const std::regex languageLine(R"(^\s*LANGUAGE\s+(\w+))");
  const std::regex entry(R"(^\s*(\w+)\s*,?\s*\"((?:[^\"]|\"\")*)\"\s*$)");
  StringTables tables;
  uint16_t language = 0;
  bool inTable = false, inBlock = false;
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (std::regex_search(line, m, languageLine)) {
      const auto found = languages.find(m[1]);
      language = found != languages.end() ? found->second : 0;
    } else if (line.find("STRINGTABLE") == 0) {
      inTable = true;
    } else if (inTable && !inBlock && line.find("BEGIN") != std::string::npos) {
      inBlock = true;
    } else if (inBlock && line.find("END") == 0) {
      inTable = inBlock = false;
    } else if (inBlock && std::regex_match(line, m, entry)) {
      const auto id = ids.find(m[1]);
      EXPECT_NE(id, ids.end()) << "unknown string id " << m[1];
      EXPECT_NE(language, 0) << "string " << m[1] << " outside a known LANGUAGE";
      if (id != ids.end()) tables[language][id->second] = UnquoteRc(m[2]);
    }
  }
  return tables;
}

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

}  // namespace kovan::test_support
