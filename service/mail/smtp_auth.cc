/*
 * Builds the lines that carry SMTP credentials: both command builders pass their input through
 * Base64, add CR LF and leave the sending to the caller.
 */
#include "service/mail/smtp_auth.h"

#include <cstdint>

namespace kovan {

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    // A group fills 24 bits from the top, so missing bytes leave zeros: "f" (0x66) gives indices
    // 25 and 32, "Zg", then "==". Without the uint8_t cast a byte from 0x80 up could be
    // sign-extended over the whole group.
    uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (n > 1) group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    if (n > 2) group |= static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(n > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    out.push_back(n > 2 ? kAlphabet[group & 0x3F] : '=');
  }
  return out;
}

std::string AuthPlainCommand(const std::string& user, const std::string& password) {
  std::string response;
  response.push_back('\0');
  response += user;
  response.push_back('\0');
  response += password;
  return "AUTH PLAIN " + Base64(response) + "\r\n";
}

std::string AuthLoginAnswer(const std::string& text) { return Base64(text) + "\r\n"; }

}  // namespace kovan
