// Texts of the status window that do not depend on its controls: the text
// form of the message formatter and capacities. The record fields are read
// through StatusView (common/kovan_info.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "common/message_format.h"
#include "common/records.h"
#include "common/report.h"
#include "common/tray_message_ids.h"

namespace kovan::status {

// printf into a std::string.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text form of the message formatter: always leaves a text. On failure
// the text is "ID %d:Error %d" (id, error number); the error is returned.
uint32_t MessageText(IMessageSource& source, std::string* out, uint32_t id, std::span<const MsgArg> args = {});

template <class... A>
std::string Message(IMessageSource& source, uint32_t id, const A&... inserts) {
  const std::array<MsgArg, sizeof...(A)> args{MsgArg(inserts)...};
  std::string text;
  MessageText(source, &text, id, args);
  return text;
}

// "Error(%d): " and the platform's text for error (or the ID fall-back).
std::string AccessErrorText(IMessageSource& source, uint32_t error);

// A 64-bit count of 512-byte sectors, given as its two halves, as text in the
// largest unit whose number is at least 10.
std::string FormatCapacity(uint32_t high, uint32_t low);
// The same from eight big-endian bytes.
std::string FormatCapacityAt(const uint8_t* bytes);

}  // namespace kovan::status
