// Test support: the STRINGTABLE blocks of a UTF-8 resource script, per
// language, read from the source tree. Portable, so that the tray program's
// texts can be checked natively as the built module holds them; the Win32
// side (win32/string_table_check.h) compares them with the module itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace kovan::testing {

// Language ids as the resource compiler writes them (MAKELANGID).
inline constexpr uint16_t kLanguageEnglishUs = 0x0409;
inline constexpr uint16_t kLanguageJapanese = 0x0411;

// id -> text, per language id, as a resource script gives it.
using StringTables = std::map<uint16_t, std::map<unsigned, std::string>>;

// A file of the source tree (KOVAN_SOURCE_DIR), natively or under Wine.
inline std::string ReadSourceFile(const std::string& relative) {
#ifdef _WIN32
  const std::string top = std::string("Z:") + KOVAN_SOURCE_DIR;
#else
  const std::string top = KOVAN_SOURCE_DIR;
#endif
  std::ifstream in(top + "/" + relative, std::ios::binary);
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
      {"LANG_ENGLISH", kLanguageEnglishUs},
      {"LANG_JAPANESE", kLanguageJapanese},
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

}  // namespace kovan::testing
