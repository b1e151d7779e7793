// Reading a whole reply of an SMTP or POP3 server: every line of a
// multi-line SMTP reply ("250-..." lines up to the final "250 ..." line),
// across as many receives as it takes. Bytes that arrive after the reply are
// kept for the next one, so a reply split or joined over packets cannot put
// the dialogue out of step.
#pragma once

#include <cstdint>
#include <string>

#include "service/mail/mail_platform.h"

namespace kovan {

inline constexpr size_t kMaxReplyLength = 65536;

class CReplyReader {
 public:
  enum class Kind { kSmtp, kPop3 };
  CReplyReader(ISocket& socket, Kind kind) : socket_(socket), kind_(kind) {}

  // Receives one whole reply into *reply (its lines with their line ends).
  // Returns 0, the receive error, kNetConnReset when the peer closed before
  // the reply was complete, or kNetConnReset for a reply over 64 KiB.
  uint32_t Read(std::string* reply);

  // Bytes received beyond the replies read so far.
  size_t Pending() const { return pending_.size(); }

 private:
  // Length of the complete reply at the start of pending_, or 0.
  size_t CompleteLength() const;

  ISocket& socket_;
  Kind kind_;
  std::string pending_;
};

// Whether the reply begins with `code` (three characters, any case).
bool ReplyIs(const std::string& reply, const char* code);

}  // namespace kovan
