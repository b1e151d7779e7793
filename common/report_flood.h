// Flood control of the service's error events. One client that sends bad
// requests in a loop, or an enclosure that fails every pass, must not push
// the real events out of a sized event log: an error event identical to one
// written less than a minute ago (same message, same inserts, same error
// number) is left out, and the first identical one after the minute says how
// many were. Events that differ in anything are all written; notification
// events are never held back.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/platform/clock.h"
#include "common/report.h"

namespace kovan {

// Which reports to write: remembers the reports written in the last minute.
class CReportThrottle {
 public:
  static constexpr uint32_t kWindowMs = 60000;
  // Reports remembered at most; beyond that, the ones whose minute is over
  // go first, then the oldest.
  static constexpr size_t kRemembered = 256;

  // Whether the report named by key is to be written at tick count now. When
  // it is, *leftOut receives the number of identical reports left out since
  // the last one written (0 for a new report). Any thread.
  bool Admit(const std::string& key, uint32_t now, uint32_t* leftOut);

 private:
  struct Entry {
    uint32_t writtenAt;  // tick count of the last report written
    uint32_t leftOut;    // identical reports left out since then
  };
  void Prune(uint32_t now);

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// An event sink in front of another: error events (MSG_ERROR_EVENT) pass the
// throttle, and the first one after a held-back stretch carries message
// MSG_REPORTS_LEFT_OUT with the count at the end of its text. The sink, the
// message source and the clock must outlive it. Any thread.
class CFloodControlledEventSink : public IEventSink {
 public:
  CFloodControlledEventSink(IEventSink& inner, IMessageSource& messages, IClock& clock)
      : inner_(inner), messages_(messages), clock_(clock) {}
  void WriteEvent(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings) override;

 private:
  IEventSink& inner_;
  IMessageSource& messages_;
  IClock& clock_;
  CReportThrottle throttle_;
};

}  // namespace kovan
