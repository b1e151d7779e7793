// The tray icon's tooltip text: the icon data holds at most 127 bytes of
// the system's ANSI code page. A longer text is cut there, but never inside
// a double-byte character (Japanese systems), whose lead byte alone would
// show as a stray character at the end.
#pragma once

#include <cstddef>
#include <string>

namespace kovan::tray {

inline constexpr size_t kTipChars = 127;

// isLeadByte: whether a byte starts a double-byte character in the code
// page of the text (IsDBCSLeadByte on the platform).
inline std::string TrayTipText(const std::string& text, bool (*isLeadByte)(unsigned char)) {
  size_t end = 0;
  while (end < text.size()) {
    const size_t width = isLeadByte(static_cast<unsigned char>(text[end])) ? 2 : 1;
    if (end + width > kTipChars) break;
    end += width;
  }
  return text.substr(0, end < text.size() ? end : text.size());
}

}  // namespace kovan::tray
