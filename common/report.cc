/*
 * Turns a message id and its inserts into text through the installed message source and sends it
 * to an event sink or a message box. The event functions cut long inserts first and drop a report
 * silently when it cannot be formatted; the box functions pass inserts uncut and fall back to a
 * fixed text with the numbers. They share one set of targets, which has to be installed before the
 * first report.
 */
#include "common/report.h"

#include <cstdio>

#include "common/edition.h"
#include "common/service_message_ids.h"
#include "common/win_errors.h"

namespace kovan {
namespace {

// Null until SetReporting runs. The pointers are borrowed and read without a lock, so the targets
// must outlive every report that may use them.
Reporting g_reporting;

// The inserts with every text cut to kInsertLimit bytes. A cut text ends in
// "..." and never in part of a multi-byte character: bytes of 0x80 and above
// before the cut are dropped, and a byte below 0x80 is never the first byte
// of a double-byte character (code page 932) nor part of a UTF-8 sequence.
class CCutInserts {
 public:
  explicit CCutInserts(std::span<const MsgArg> args) {
    cut_.reserve(args.size());  // never moved: the inserts point into these texts
    args_.reserve(args.size());
    for (const MsgArg& arg : args) {
      if (!arg.IsText() || arg.Text().size() <= kInsertLimit) {
        args_.push_back(arg);
        continue;
      }
      // 1021 bytes plus the three dots make 1024. A text with only high bytes before the cut
      // shrinks to the dots alone.
      std::string_view kept = arg.Text().substr(0, kInsertLimit - 3);
      while (!kept.empty() && static_cast<unsigned char>(kept.back()) >= 0x80) kept.remove_suffix(1);
      cut_.push_back(std::string(kept) + "...");
      args_.emplace_back(cut_.back());
    }
  }
  std::span<const MsgArg> Args() const { return args_; }

 private:
  std::vector<std::string> cut_;
  std::vector<MsgArg> args_;
};

std::string Decimal(uint32_t value) {
  char buf[16];
  // Printed as signed: 0x80004005 becomes -2147467259, and the longest result needs 12 of the 16
  // bytes.
  std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
  return buf;
}

uint32_t ShowFallback(const char* text) {
  if (g_reporting.boxes == nullptr) return 0;
  return g_reporting.boxes->Show(text);
}

}  // namespace

Reporting SetReporting(const Reporting& reporting) {
  Reporting previous = g_reporting;
  g_reporting = reporting;
  return previous;
}

const Reporting& GetReporting() { return g_reporting; }

const MessageTable& ServiceMessageTable() {
#if KOVAN_MONITOR_EDITION
  return pelkar_s_messages();
#else
  return navlix_s_messages();
#endif
}

void MyReportErrorV(uint32_t error, uint32_t id, std::span<const MsgArg> args) {
  if (g_reporting.messages == nullptr || g_reporting.events == nullptr) return;
  const CCutInserts inserts(args);
  std::string text;
  // The sink is not reached when formatting fails, so an unknown id leaves no trace in the log.
  if (g_reporting.messages->Format(id, inserts.Args(), &text) != 0) return;
  const std::string number = Decimal(error);
  // The event id is the same for every error; the message id goes along so that a sink can tell
  // the kinds apart.
  g_reporting.events->WriteReport(EVENTLOG_ERROR_TYPE_, MSG_ERROR_EVENT, id, {text, number, number});
}

void MyReportEventV(uint16_t type, uint32_t id, std::span<const MsgArg> args) {
  if (g_reporting.messages == nullptr || g_reporting.events == nullptr) return;
  const CCutInserts inserts(args);
  std::string text;
  if (g_reporting.messages->Format(id, inserts.Args(), &text) != 0) return;
  g_reporting.events->WriteReport(type, MSG_NOTIFICATION, id, {text});
}

uint32_t MyMessageBoxV(uint32_t id, std::span<const MsgArg> args) {
  std::string text;
  uint32_t failure = g_reporting.messages ? g_reporting.messages->Format(id, args, &text) : kErrorInvalidParameter;
  if (failure == 0) {
    failure = g_reporting.boxes ? g_reporting.boxes->Show(text) : kErrorInvalidParameter;
    if (failure == 0) return 0;
  }
  char fallback[64];
  std::snprintf(fallback, sizeof fallback, "MyMessageBox(%d) : Error (%d)", static_cast<int>(id),
                static_cast<int>(failure));
  // The caller gets the first failure even when this second box is shown: id 99 without a table
  // entry shows "MyMessageBox(99) : Error (317)" and returns 317.
  ShowFallback(fallback);
  return failure;
}

void MyErrorV(uint32_t error, uint32_t id, std::span<const MsgArg> args) {
  uint32_t failure = kErrorInvalidParameter;
  if (g_reporting.messages != nullptr) {
    std::string systemText;
    std::string text;
    // The system text is fetched first: without it the frame cannot be filled, and the fallback
    // below shows this step's error.
    failure = g_reporting.messages->SystemText(error, &systemText);
    if (failure == 0) failure = g_reporting.messages->Format(id, args, &text);
    if (failure == 0) {
      const std::array<MsgArg, 3> frame{MsgArg(text), MsgArg(error), MsgArg(systemText)};
      failure = MyMessageBoxV(MSG_ERROR_FRAME, frame);
      if (failure == 0) return;
    }
  }
  char fallback[80];
  std::snprintf(fallback, sizeof fallback, "MyError(%d, %d) : Error (%d)", static_cast<int>(error),
                static_cast<int>(id), static_cast<int>(failure));
  ShowFallback(fallback);
}

uint32_t CTableMessageSource::Format(uint32_t id, std::span<const MsgArg> args, std::string* out) {
  const MessageEntry* entry = table_.Find(id, lang_);
  // English stands in for a message lacking in the chosen language; for English itself a second
  // search would find nothing new.
  if (entry == nullptr && lang_ != kLangEnglish) entry = table_.Find(id, kLangEnglish);
  if (entry == nullptr) return kErrorMrMidNotFound;
  const std::string_view stored =
      ansi_ ? std::string_view(entry->ansi, entry->ansiLength) : std::string_view(entry->utf8, entry->utf8Length);
  std::optional<std::string> text = FormatMessageText(stored, args);
  if (!text) return kErrorInvalidParameter;
  *out = std::move(*text);
  return 0;
}

uint32_t CTableMessageSource::SystemText(uint32_t error, std::string* out) {
  // The few system texts the native tests meet; the Win32 source asks the system.
  struct Known {
    uint32_t error;
    const char* text;
  };
  static const Known kKnown[] = {
      {0, "The operation completed successfully.\r\n"},
      {2, "File not found.\r\n"},
      {5, "Access denied.\r\n"},
      {22, "Invalid command.\r\n"},
      {23, "Data error (cyclic redundancy check).\r\n"},
      {87, "Invalid parameter.\r\n"},
      {231, "All pipe instances are busy.\r\n"},
  };
  for (const Known& k : kKnown) {
    if (k.error == error) {
      *out = k.text;
      return 0;
    }
  }
  // An unknown number is a failure, which sends MyErrorV to its numbered fallback rather than to a
  // frame without a system text.
  return kErrorMrMidNotFound;
}

void CEventRecorder::WriteEvent(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back({type, eventId, strings});
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on writing.
std::vector<RecordedEvent> CEventRecorder::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void CEventRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

}  // namespace kovan
