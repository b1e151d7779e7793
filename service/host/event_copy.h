// A diagnostic copy of the service's events. When the product's registry
// key holds the REG_SZ value "EventCopy" naming a file, the running service
// appends every event it writes to the event log to that file as well, one
// line per event:
//
//   <type> <event id>\t<string 1>\t<string 2>...
//
// with CR, LF, tab and backslash in the strings written as \r, \n, \t and
// \\. What goes to the event log is unchanged. Wine keeps no event log, so
// the end-to-end tests and the demo read this file instead.
#pragma once

#include <mutex>
#include <string>

#include "common/report.h"

namespace kovan {

class CEventFileCopy : public IEventSink {
 public:
  explicit CEventFileCopy(std::string path) : m_path(std::move(path)) {}
  void WriteEvent(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings) override;

  // One line of the file, without its final line feed.
  static std::string Line(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings);

 private:
  std::mutex m_lock;
  std::string m_path;
};

}  // namespace kovan
