/*
 * Turns a server's EHLO reply into flags: ParseEhloReply cuts the reply into lines, Words cuts
 * each line into upper-case words, and the first word decides whether the others matter.
 */
#include "service/mail/smtp_capabilities.h"

#include <cctype>
#include <vector>

namespace kovan {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The words of one line's text, split at blanks and, with splitAtEquals, at
// "=" too.
std::vector<std::string> Words(const std::string& text, bool splitAtEquals) {
  std::vector<std::string> words;
  std::string word;
  // The added blank ends the last word, so it is stored by the same branch as the others; runs of
  // separators store nothing.
  for (const char c : text + " ") {
    if (c == ' ' || c == '\t' || (splitAtEquals && c == '=')) {
      if (!word.empty()) words.push_back(Upper(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  return words;
}

}  // namespace

SmtpCapabilities ParseEhloReply(const std::string& reply) {
  SmtpCapabilities caps;
  size_t start = 0;
  bool first = true;
  while (start < reply.size()) {
    size_t end = reply.find('\n', start);
    if (end == std::string::npos) end = reply.size();
    std::string line = reply.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      first = false;
      continue;
    }
    // The code and its separator, "250-" or "250 ", take four characters; a shorter line has no
    // keyword, and substr(4) would throw on it.
    if (line.size() < 4) continue;
    const std::vector<std::string> words = Words(line.substr(4), true);
    if (words.empty()) continue;
    if (words[0] == "STARTTLS") caps.startTls = true;
    if (words[0] == "8BITMIME") caps.eightBitMime = true;
    // Further words count for AUTH alone: "AUTH=LOGIN PLAIN" arrives here as AUTH, LOGIN, PLAIN.
    if (words[0] != "AUTH") continue;
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i] == "PLAIN") caps.authPlain = true;
      if (words[i] == "LOGIN") caps.authLogin = true;
    }
  }
  return caps;
}

}  // namespace kovan
