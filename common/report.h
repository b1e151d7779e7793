// The service's reporting operations. Callers pass an error number, a message
// id and inserts; nothing else in the service formats user-visible text.
//
//   MyReportError  one error event, id MSG_ERROR_EVENT, strings: text,
//                  error, error
//   MyReportEvent  one event of the caller's type, id MSG_NOTIFICATION,
//                  string: text (manager edition only)
//   MyReportWarning  a warning event of the same form (both editions)
//   MyError        a message box framed by MSG_ERROR_FRAME (command-line paths)
//   MyMessageBox   a message box with one message (command-line paths)
//
// The platform is reached through three small interfaces; the program
// installs the Win32 ones at start, tests install their own.
//
// Every text insert is cut to kInsertLimit bytes, so that no report is lost
// to the platform's limits on event strings. The running service writes its
// events through a flood-controlled sink (report_flood.h).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/edition.h"
#include "common/message_format.h"
#include "common/message_table.h"

namespace kovan {

inline constexpr uint16_t EVENTLOG_ERROR_TYPE_ = 1;
inline constexpr uint16_t EVENTLOG_WARNING_TYPE_ = 2;
inline constexpr uint16_t EVENTLOG_INFORMATION_TYPE_ = 4;

// Longest text insert of a report, in bytes; longer ones are cut and end in "...".
inline constexpr size_t kInsertLimit = 1024;

// Turns message ids and error numbers into text.
class IMessageSource {
 public:
  virtual ~IMessageSource() = default;
  // Formats message id with args into *out. Returns 0, or the Win32 error of
  // the failed formatting (*out untouched then).
  virtual uint32_t Format(uint32_t id, std::span<const MsgArg> args, std::string* out) = 0;
  // The system's text for a Win32 error number. Returns 0 or the error.
  virtual uint32_t SystemText(uint32_t error, std::string* out) = 0;
};

// Receives every event the service writes. Called from any thread; must not
// report failures of its own.
class IEventSink {
 public:
  virtual ~IEventSink() = default;
  virtual void WriteEvent(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings) = 0;
  // The same for a report of the service, with the message its text was
  // formatted from; the reporting operations call this. A sink that has no
  // use for the message writes the event as it is.
  virtual void WriteReport(uint16_t type, uint32_t eventId, uint32_t messageId,
                           const std::vector<std::string>& strings) {
    (void)messageId;
    WriteEvent(type, eventId, strings);
  }
};

// Shows an error message box (caption and style are the edition's own).
class IMessageBoxSink {
 public:
  virtual ~IMessageBoxSink() = default;
  // Returns 0 when the box was shown, else the Win32 error.
  virtual uint32_t Show(const std::string& text) = 0;
};

struct Reporting {
  IMessageSource* messages = nullptr;
  IEventSink* events = nullptr;
  IMessageBoxSink* boxes = nullptr;
};

// Installs the reporting targets; returns the previous ones. Not thread-safe:
// call it before any thread reports.
Reporting SetReporting(const Reporting& reporting);
const Reporting& GetReporting();

void MyReportErrorV(uint32_t error, uint32_t id, std::span<const MsgArg> args);
void MyReportEventV(uint16_t type, uint32_t id, std::span<const MsgArg> args);
void MyErrorV(uint32_t error, uint32_t id, std::span<const MsgArg> args);
uint32_t MyMessageBoxV(uint32_t id, std::span<const MsgArg> args);

template <class... A>
void MyReportError(uint32_t error, uint32_t id, const A&... inserts) {
  const std::array<MsgArg, sizeof...(A)> args{MsgArg(inserts)...};
  MyReportErrorV(error, id, args);
}

#if !KOVAN_MONITOR_EDITION
template <class... A>
void MyReportEvent(uint16_t type, uint32_t id, const A&... inserts) {
  const std::array<MsgArg, sizeof...(A)> args{MsgArg(inserts)...};
  MyReportEventV(type, id, args);
}
#endif

// A warning about the service's own settings (MSG_NOTIFICATION as
// MyReportEvent writes it); both editions, since a value the service had to
// correct is worth an operator's look in either.
template <class... A>
void MyReportWarning(uint32_t id, const A&... inserts) {
  const std::array<MsgArg, sizeof...(A)> args{MsgArg(inserts)...};
  MyReportEventV(EVENTLOG_WARNING_TYPE_, id, args);
}

template <class... A>
void MyError(uint32_t error, uint32_t id, const A&... inserts) {
  const std::array<MsgArg, sizeof...(A)> args{MsgArg(inserts)...};
  MyErrorV(error, id, args);
}

template <class... A>
uint32_t MyMessageBox(uint32_t id, const A&... inserts) {
  const std::array<MsgArg, sizeof...(A)> args{MsgArg(inserts)...};
  return MyMessageBoxV(id, args);
}

// The service message table of this edition.
const MessageTable& ServiceMessageTable();

// Message source over a generated table and one language, using the portable
// formatter. Knows the system texts of a few Win32 errors.
class CTableMessageSource : public IMessageSource {
 public:
  explicit CTableMessageSource(const MessageTable& table, uint16_t lang = kLangEnglish, bool ansi = false)
      : table_(table), lang_(lang), ansi_(ansi) {}
  uint32_t Format(uint32_t id, std::span<const MsgArg> args, std::string* out) override;
  uint32_t SystemText(uint32_t error, std::string* out) override;

 private:
  const MessageTable& table_;
  uint16_t lang_;
  bool ansi_;
};

// One event as written.
struct RecordedEvent {
  uint16_t type;
  uint32_t eventId;
  std::vector<std::string> strings;
};

// Keeps every event in memory; thread-safe.
class CEventRecorder : public IEventSink {
 public:
  void WriteEvent(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings) override;
  std::vector<RecordedEvent> Events() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

// Passes every event to two sinks (the real log and an observer).
class CEventTee : public IEventSink {
 public:
  CEventTee(IEventSink* first, IEventSink* second) : first_(first), second_(second) {}
  void WriteEvent(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings) override {
    if (first_) first_->WriteEvent(type, eventId, strings);
    if (second_) second_->WriteEvent(type, eventId, strings);
  }
  void WriteReport(uint16_t type, uint32_t eventId, uint32_t messageId,
                   const std::vector<std::string>& strings) override {
    if (first_) first_->WriteReport(type, eventId, messageId, strings);
    if (second_) second_->WriteReport(type, eventId, messageId, strings);
  }

 private:
  IEventSink* first_;
  IEventSink* second_;
};

}  // namespace kovan
