// A compiled message table as plain data, generated from the same .mc file
// that windmc turns into the program's message-table resource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kovan {

inline constexpr uint16_t kLangEnglish = 0x409;
inline constexpr uint16_t kLangJapanese = 0x411;

struct MessageEntry {
  uint32_t id;
  uint16_t lang;
  const char* symbol;
  size_t utf8Length;
  const char* utf8;  // the stored text, UTF-8
  size_t ansiLength;
  const char* ansi;  // the same text in the language's ANSI code page (1252 or 932)
};

struct MessageTable {
  const MessageEntry* entries;
  size_t count;

  // The entry for id in lang, or nullptr.
  const MessageEntry* Find(uint32_t id, uint16_t lang) const {
    for (size_t i = 0; i < count; ++i) {
      if (entries[i].id == id && entries[i].lang == lang) return &entries[i];
    }
    return nullptr;
  }
};

// The tables themselves are declared with their ids, in the header that
// tools/mcgen.py generates for each .mc file.

}  // namespace kovan
