#include "service/host/event_copy.h"

#include <cstdio>

namespace kovan {

std::string CEventFileCopy::Line(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings) {
  std::string line = std::to_string(type) + " " + std::to_string(eventId);
  for (const std::string& s : strings) {
    line += '\t';
    for (const char c : s) {
      switch (c) {
        case '\r':
          line += "\\r";
          break;
        case '\n':
          line += "\\n";
          break;
        case '\t':
          line += "\\t";
          break;
        case '\\':
          line += "\\\\";
          break;
        default:
          line += c;
      }
    }
  }
  return line;
}

void CEventFileCopy::WriteEvent(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings) {
  const std::string line = Line(type, eventId, strings) + "\n";
  // Opened per event so that readers see each line at once and the file
  // can be removed between runs; a failure is dropped like any report's.
  std::lock_guard<std::mutex> lock(m_lock);
  if (std::FILE* f = std::fopen(m_path.c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

}  // namespace kovan
