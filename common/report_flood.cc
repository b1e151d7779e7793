/*
 * Holds back repeated error events and tells later how many were left out. A report is keyed by
 * its strings and checked first against identical ones, then, for client messages, against its
 * message's quota. An admitted one takes the missed counts as notes on its first string and goes
 * to the inner sink. The throttle's maps share one mutex, which is released before the inner sink
 * is called.
 */
#include "common/report_flood.h"

#include <array>

#include "common/service_message_ids.h"

namespace kovan {

bool IsClientReport(uint32_t messageId) {
  switch (messageId) {
    case MSG_CONNECT_ERROR:
    case MSG_RECEIVE_ERROR:
    case MSG_RECEIVE_SIZE:
    case MSG_SEND_ERROR:
    case MSG_SEND_SIZE:
      return true;
    default:
      return false;
  }
}

bool CReportThrottle::Admit(const std::string& key, uint32_t messageId, bool limitKind, uint32_t now, Counts* counts) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  // Unsigned difference: right across the tick count's wrap.
  if (it != entries_.end() && now - it->second.writtenAt < kWindowMs) {
    // writtenAt stays put, so a steady stream is still written about once a minute instead of
    // being put off for ever.
    ++it->second.leftOut;
    return false;
  }
  uint32_t kind = 0;
  // Comes before any change to the entry: a report refused here is counted in its message's window
  // and leaves the identical count for later.
  if (limitKind && !AdmitKind(messageId, now, &kind)) return false;
  uint32_t identical = 0;
  if (it == entries_.end()) {
    if (entries_.size() >= kRemembered) Prune(now);
    entries_.emplace(key, Entry{now, 0, messageId});
  } else {
    identical = it->second.leftOut;
    it->second = Entry{now, 0, messageId};
  }
  if (auto c = carried_.find(messageId); c != carried_.end()) {
    kind = kind > UINT32_MAX - c->second ? UINT32_MAX : kind + c->second;
    carried_.erase(c);
  }
  counts->identical = identical;
  counts->kind = kind;
  return true;
}

// Called with the lock held.
bool CReportThrottle::AdmitKind(uint32_t messageId, uint32_t now, uint32_t* leftOut) {
  auto it = windows_.find(messageId);
  if (it == windows_.end() || now - it->second.startedAt >= kWindowMs) {
    *leftOut = it == windows_.end() ? 0 : it->second.leftOut;
    // Counts this report as the window's first. Of 3912 different ones in a minute 5 are written,
    // and the first of the next window tells of 3907.
    windows_[messageId] = Window{now, 1, 0};
    return true;
  }
  Window& w = it->second;
  if (w.written >= kKindLimit) {
    if (w.leftOut != UINT32_MAX) ++w.leftOut;
    return false;
  }
  ++w.written;
  *leftOut = 0;
  return true;
}

void CReportThrottle::Prune(uint32_t now) {
  // Reports whose minute is over and that have nothing left to tell.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.writtenAt >= kWindowMs && it->second.leftOut == 0) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  // Still full: the oldest goes; its count stays with its message.
  while (entries_.size() >= kRemembered) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // Ages are compared as differences from now, so the order holds across the wrap of the tick
      // count.
      if (now - it->second.writtenAt > now - oldest->second.writtenAt) oldest = it;
    }
    if (oldest->second.leftOut != 0) {
      uint32_t& c = carried_[oldest->second.messageId];
      c = c > UINT32_MAX - oldest->second.leftOut ? UINT32_MAX : c + oldest->second.leftOut;
    }
    entries_.erase(oldest);
  }
}

void CFloodControlledEventSink::WriteEvent(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings) {
  WriteReport(type, eventId, kUnknownMessage, strings);
}

void CFloodControlledEventSink::AppendCount(uint32_t noteId, uint32_t count, std::string* text) {
  if (count == 0) return;
  const std::array<MsgArg, 1> args{MsgArg(count)};
  std::string note;
  if (messages_.Format(noteId, args, &note) == 0) *text += note;
}

void CFloodControlledEventSink::WriteReport(uint16_t type, uint32_t eventId, uint32_t messageId,
                                            const std::vector<std::string>& strings) {
  // The notes go onto the first string, so an event without strings has to pass straight through.
  if (eventId != MSG_ERROR_EVENT || strings.empty()) {
    inner_.WriteReport(type, eventId, messageId, strings);
    return;
  }
  std::string key;
  for (const std::string& s : strings) {
    key += s;
    // The zero byte keeps {"ab", "c"} and {"a", "bc"} apart.
    key += '\0';
  }
  CReportThrottle::Counts counts;
  if (!throttle_.Admit(key, messageId, IsClientReport(messageId), clock_.TickCount(), &counts)) return;
  // The key was built from the plain strings, so a note never makes a repeat look new.
  std::vector<std::string> counted = strings;
  AppendCount(MSG_REPORTS_LEFT_OUT, counts.identical, &counted[0]);
  AppendCount(MSG_KIND_LEFT_OUT, counts.kind, &counted[0]);
  inner_.WriteReport(type, eventId, messageId, counted);
}

}  // namespace kovan
