#include "common/report_flood.h"

#include <array>

#include "common/service_message_ids.h"

namespace kovan {

bool CReportThrottle::Admit(const std::string& key, uint32_t now, uint32_t* leftOut) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= kRemembered) Prune(now);
    entries_.emplace(key, Entry{now, 0});
    *leftOut = 0;
    return true;
  }
  // Unsigned difference: right across the tick count's wrap.
  if (now - it->second.writtenAt < kWindowMs) {
    ++it->second.leftOut;
    return false;
  }
  *leftOut = it->second.leftOut;
  it->second = Entry{now, 0};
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
  // Still full: the oldest goes (its count of left-out reports with it).
  while (entries_.size() >= kRemembered) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (now - it->second.writtenAt > now - oldest->second.writtenAt) oldest = it;
    }
    entries_.erase(oldest);
  }
}

void CFloodControlledEventSink::WriteEvent(uint16_t type, uint32_t eventId, const std::vector<std::string>& strings) {
  if (eventId != MSG_ERROR_EVENT || strings.empty()) {
    inner_.WriteEvent(type, eventId, strings);
    return;
  }
  std::string key;
  for (const std::string& s : strings) {
    key += s;
    key += '\0';
  }
  uint32_t leftOut = 0;
  if (!throttle_.Admit(key, clock_.TickCount(), &leftOut)) return;
  if (leftOut == 0) {
    inner_.WriteEvent(type, eventId, strings);
    return;
  }
  std::vector<std::string> counted = strings;
  const std::array<MsgArg, 1> count{MsgArg(leftOut)};
  std::string note;
  if (messages_.Format(MSG_REPORTS_LEFT_OUT, count, &note) == 0) counted[0] += note;
  inner_.WriteEvent(type, eventId, counted);
}

}  // namespace kovan
