// Win32 targets of the service's reporting operations: the program's own
// message table through FormatMessageA, the Application event log, and
// message boxes with the edition's caption and style.
#pragma once

#include "common/report.h"

namespace kovan {

class CWin32MessageSource : public IMessageSource {
 public:
  // module: where the message table lives; nullptr is the running program.
  explicit CWin32MessageSource(void* module = nullptr) : module_(module) {}
  uint32_t Format(uint32_t id, std::span<const MsgArg> args, std::string* out) override;
  uint32_t SystemText(uint32_t error, std::string* out) override;

 private:
  void* module_;
};

// Registers the edition's event source for every event, writes it, and
// releases the source again. An optional observer sees each event too.
class CWin32EventSink : public IEventSink {
 public:
  explicit CWin32EventSink(IEventSink* observer = nullptr) : observer_(observer) {}
  void WriteEvent(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings) override;

 private:
  IEventSink* observer_;
};

class CWin32MessageBoxSink : public IMessageBoxSink {
 public:
  uint32_t Show(const std::string& text) override;
};

// Installs the three Win32 targets for the whole process, the event log
// behind flood control (report_flood.h).
void InstallWin32Reporting();

}  // namespace kovan
