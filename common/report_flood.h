// Flood control of the service's error events. One client that sends bad
// requests in a loop, or an enclosure that fails every pass, must not push
// the real events out of a sized event log:
//
// - An error event identical to one written less than a minute ago (same
//   message, same inserts, same error number) is left out, and the first
//   identical one after the minute says how many were (MSG_REPORTS_LEFT_OUT).
//   When more different reports than kRemembered are held, the oldest is
//   forgotten but its count is not: the next report of its message carries
//   it (MSG_KIND_LEFT_OUT).
// - A report of the pipe exchange (a client's connect, request or answer,
//   IsClientReport) is also limited by its message: kKindLimit of them a
//   minute, whatever their inserts, since a client chooses those (a request
//   of each size is another text). The first one after the minute says how
//   many were left out (MSG_KIND_LEFT_OUT).
// Any other report that differs from those of the last minute is written.
//
// Notification events (enclosure conditions, MSG_NOTIFICATION) are never
// held back.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/platform/clock.h"
#include "common/report.h"

namespace kovan {

// The message of an event written without one (no table has id 0).
inline constexpr uint32_t kUnknownMessage = 0;

// Reports that a pipe client causes: the messages of the pipe exchange.
bool IsClientReport(uint32_t messageId);

// Which reports to write: remembers the reports written in the last minute.
class CReportThrottle {
 public:
  static constexpr uint32_t kWindowMs = 60000;
  // Reports remembered at most; beyond that, the ones whose minute is over
  // go first, then the oldest.
  static constexpr size_t kRemembered = 256;
  // Reports of one client message written a minute at most.
  static constexpr uint32_t kKindLimit = 5;

  // What a report that is written has to tell of the ones left out.
  struct Counts {
    uint32_t identical = 0;  // identical reports since the last one written
    uint32_t kind = 0;       // other reports of its message
  };

  // Whether the report named by key (of message messageId) is to be written
  // at tick count now; limitKind: the message is limited as a whole (a
  // client's report). When it is written, *counts receives what was left out
  // before it. Any thread.
  bool Admit(const std::string& key, uint32_t messageId, bool limitKind, uint32_t now, Counts* counts);

 private:
  struct Entry {
    uint32_t writtenAt;  // tick count of the last report written
    uint32_t leftOut;    // identical reports left out since then
    uint32_t messageId;
  };
  struct Window {
    uint32_t startedAt;  // tick count of the window's first report
    uint32_t written;    // reports written in it
    uint32_t leftOut;    // reports left out in it
  };
  void Prune(uint32_t now);
  bool AdmitKind(uint32_t messageId, uint32_t now, uint32_t* leftOut);

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::map<uint32_t, uint32_t> carried_;  // message id: counts of forgotten reports
  std::map<uint32_t, Window> windows_;    // client message id: its minute
};

// An event sink in front of another: error events (MSG_ERROR_EVENT) pass the
// throttle, and the first one after a held-back stretch carries the count at
// the end of its text. The sink, the message source and the clock must
// outlive it. Any thread.
class CFloodControlledEventSink : public IEventSink {
 public:
  CFloodControlledEventSink(IEventSink& inner, IMessageSource& messages, IClock& clock)
      : inner_(inner), messages_(messages), clock_(clock) {}
  // An event without its message is throttled as one of no known message.
  void WriteEvent(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings) override;
  void WriteReport(uint16_t type, uint32_t eventId, uint32_t messageId,
                   const std::vector<std::string>& strings) override;

 private:
  void AppendCount(uint32_t noteId, uint32_t count, std::string* text);

  IEventSink& inner_;
  IMessageSource& messages_;
  IClock& clock_;
  CReportThrottle throttle_;
};

}  // namespace kovan
