/*
 * Cuts a server's byte stream into whole replies. Read first asks CompleteLength whether pending_
 * already holds one and receives only if not, so a second reply that came with the first is
 * returned without touching the socket.
 */
#include "service/mail/mail_reply.h"

#include <cctype>

namespace kovan {

size_t CReplyReader::CompleteLength() const {
  size_t start = 0;
  for (;;) {
    const size_t lf = pending_.find('\n', start);
    if (lf == std::string::npos) return 0;
    const size_t end = lf + 1;
    if (kind_ == Kind::kPop3) return end;  // POP3 status replies are one line
    // An SMTP line "NNN-text" is followed by more; "NNN text" or "NNN" ends.
    const bool more = end - start > 4 && pending_[start + 3] == '-';
    if (!more) return end;
    // For "250-a\r\n250 c\r\n" the first line ends at 7 and has a dash, so the search goes on from
    // 7 and returns 14.
    start = end;
  }
}

uint32_t CReplyReader::Read(std::string* reply) {
  for (;;) {
    if (const size_t n = CompleteLength(); n != 0) {
      reply->assign(pending_, 0, n);
      pending_.erase(0, n);
      return 0;
    }
    if (pending_.size() > kMaxReplyLength) return kNetConnReset;
    char buffer[1024];
    size_t received = 0;
    const uint32_t error = socket_.Receive(buffer, sizeof(buffer), &received);
    if (error != 0) return error;
    if (received == 0) return kNetConnReset;
    pending_.append(buffer, received);
  }
}

bool ReplyIs(const std::string& reply, const char* code) {
  // Also keeps reply[i] below within the string.
  if (reply.size() < 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    if (std::tolower(static_cast<unsigned char>(reply[i])) != std::tolower(static_cast<unsigned char>(code[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace kovan
