/*
 * Expands a message text in one pass from left to right, building the result in a single string.
 * Ordinary characters are copied as they are; after a percent sign, a digit from 1 to 9 starts an
 * insert and any other character goes to the switch as an escape. An insert's number and kind are
 * checked before its value is formatted, and a failure anywhere discards the partial result.
 */
#include "common/message_format.h"

#include <cstdio>

namespace kovan {

std::optional<std::string> FormatMessageText(std::string_view text, std::span<const MsgArg> args) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (++i >= text.size()) return std::nullopt;  // a lone % at the end
    c = text[i];
    if (c >= '1' && c <= '9') {
      unsigned number = static_cast<unsigned>(c - '0');
      ++i;
      // Takes at most two digits, so %123 is insert 12 followed by a plain 3.
      if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        number = number * 10 + static_cast<unsigned>(text[i] - '0');
        ++i;
      }
      std::string conversion = "s";
      if (i < text.size() && text[i] == '!') {
        size_t end = text.find('!', i + 1);
        if (end == std::string_view::npos || end == i + 1) return std::nullopt;
        conversion.assign(text.substr(i + 1, end - i - 1));
        i = end + 1;
      }
      // The first digit is never 0, so number is at least 1 and number - 1 cannot wrap.
      if (number > args.size()) return std::nullopt;
      const MsgArg& arg = args[number - 1];
      const char kind = conversion.back();
      if (kind == 's') {
        if (!arg.IsText()) return std::nullopt;
        if (conversion == "s") {
          out.append(arg.Text());
        } else {
          // The view need not end in NUL, which the printf conversion relies on, hence the copy.
          std::string value(arg.Text());
          char buf[1024];
          std::snprintf(buf, sizeof buf, ("%" + conversion).c_str(), value.c_str());
          out.append(buf);
        }
      } else if (kind == 'd' || kind == 'i' || kind == 'u' || kind == 'x' || kind == 'X' || kind == 'o') {
        if (arg.IsText()) return std::nullopt;
        // Only one 32-bit value is passed, so a length modifier or a * would make snprintf read
        // arguments that are not there.
        if (conversion.find_first_of("lhLjzt*") != std::string::npos) return std::nullopt;
        char buf[64];
        if (kind == 'd' || kind == 'i') {
          std::snprintf(buf, sizeof buf, ("%" + conversion).c_str(), static_cast<int>(arg.Value()));
        } else {
          // Read as unsigned, -7 prints as fffffff9 with x.
          std::snprintf(buf, sizeof buf, ("%" + conversion).c_str(), static_cast<unsigned>(arg.Value()));
        }
        out.append(buf);
      } else {
        return std::nullopt;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '0':
        // Text behind %0 is not even parsed, so a malformed sequence there causes no failure.
        return out;
      case 'n':
        out.append("\r\n");
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'b':
        out.push_back(' ');
        break;
      default:
        // %%, %., %! and any other character stand for themselves.
        out.push_back(c);
        break;
    }
  }
  return out;
}

}  // namespace kovan
