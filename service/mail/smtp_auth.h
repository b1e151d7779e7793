// SMTP authentication (RFC 4954) with the two mechanisms that every
// submission server offers: PLAIN, the user and the password in one
// response, and LOGIN, each in an answer of its own. Both travel only inside
// TLS; the mail sender never starts them on a connection in the clear.
#pragma once

#include <string>

namespace kovan {

// Base64 (RFC 4648, with padding, without line breaks).
std::string Base64(const std::string& bytes);

// "AUTH PLAIN <response>\r\n": the response is NUL, user, NUL, password, in
// Base64 (the server takes the authorisation identity from the user).
std::string AuthPlainCommand(const std::string& user, const std::string& password);

// One answer of the LOGIN exchange: the text in Base64, then CR LF.
std::string AuthLoginAnswer(const std::string& text);

}  // namespace kovan
