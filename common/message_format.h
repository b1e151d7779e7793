// Portable message formatter with the behaviour of FormatMessage on our
// message texts (no width limit, inserts taken by number from an array):
//   %1 .. %99      insert as text
//   %1!d! etc.     insert formatted with the printf conversion between the !s
//   %n             CR LF
//   %%  %.  %!     a literal %, . or !
//   %r %t %b       CR, tab, blank
//   %0             ends the text without a final line break
// Texts as the message compiler stores them end in CR LF unless %0 cuts them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kovan {

// One insert: a NUL-free narrow text or a 32-bit integer.
class MsgArg {
 public:
  MsgArg(const char* text) : isText_(true), text_(text ? text : "") {}
  MsgArg(std::string_view text) : isText_(true), text_(text) {}
  MsgArg(const std::string& text) : isText_(true), text_(text) {}
  // Integer inserts are 32-bit, as the platform formatter reads them.
  MsgArg(int value) : isText_(false), value_(static_cast<int32_t>(value)) {}
  MsgArg(unsigned value) : isText_(false), value_(static_cast<int32_t>(value)) {}
  MsgArg(long value) : isText_(false), value_(static_cast<int32_t>(value)) {}
  MsgArg(unsigned long value) : isText_(false), value_(static_cast<int32_t>(value)) {}

  bool IsText() const { return isText_; }
  std::string_view Text() const { return text_; }
  int32_t Value() const { return value_; }

 private:
  bool isText_;
  std::string_view text_;
  int32_t value_ = 0;
};

using MsgArgs = std::vector<MsgArg>;

// Formats text with args. Fails (nullopt) on an insert number beyond args,
// an insert whose kind does not fit its conversion, or a malformed sequence.
std::optional<std::string> FormatMessageText(std::string_view text, std::span<const MsgArg> args);

}  // namespace kovan
