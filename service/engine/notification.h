// The notification lines of a summary change: each condition of every
// enclosure writes one event and adds one line to the text that is mailed.
// Manager edition only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/message_format.h"
#include "common/records.h"
#include "common/report.h"

namespace kovan {

inline constexpr size_t kNotificationLimit = 2048;  // text + NUL
inline constexpr size_t kMessageTextLimit = 255;    // one formatted line

// Formats message id with the inserts from the service's message table into
// *buffer (at most 255 characters). Returns 0; or the formatter's error, with
// "ID <id>:Error <error>" in the buffer; a message without text gives
// "ID <id>:NULL" and 0.
uint32_t LoadMessageTextV(std::string* buffer, uint32_t id, std::span<const MsgArg> args);

template <class... A>
uint32_t LoadMessageText(std::string* buffer, uint32_t id, const A&... inserts) {
  const std::array<MsgArg, sizeof...(A)> args{MsgArg(inserts)...};
  return LoadMessageTextV(buffer, id, args);
}

#if !KOVAN_MONITOR_EDITION
// Builds the notification text from the 16 new summary entries, slot by
// slot, and writes one event per condition. tempShutdown: the temperature
// shutdown switch. Returns true when at least one line went into *text; lines
// that would make the text reach 2048 characters are left out of it, but
// their events are written.
bool MakeNotification(const SUMMARYENTRY* entries, uint32_t tempShutdown, std::string* text);

// Whether some of the 16 entries reports a temperature error: with the
// switch on, that shuts the machine down.
bool AnyTemperatureError(const SUMMARYENTRY* entries);
#endif

}  // namespace kovan
