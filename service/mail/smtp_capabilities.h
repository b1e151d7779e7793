// What a server's reply to EHLO offers, as far as the mail sender cares:
// STARTTLS, 8BITMIME and the SMTP authentication mechanisms PLAIN and
// LOGIN.
#pragma once

#include <string>

namespace kovan {

struct SmtpCapabilities {
  bool startTls = false;
  bool authPlain = false;
  bool authLogin = false;
  bool eightBitMime = false;  // MAIL FROM may say BODY=8BITMIME
};

// Reads the lines of a whole "250" reply to EHLO (as CReplyReader gives it).
// The first line names the server and offers nothing; every later line is a
// keyword and its parameters. Keywords and mechanisms count in any case, and
// the old "AUTH=" form of the keyword counts like "AUTH".
SmtpCapabilities ParseEhloReply(const std::string& reply);

}  // namespace kovan
