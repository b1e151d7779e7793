// The mail sender's network on POSIX sockets (native builds).
#pragma once

#include "service/mail/mail_sender.h"

namespace kovan {

class CPosixNetwork : public INetwork {
 public:
  uint32_t Startup() override { return 0; }
  void Cleanup() override {}
  uint32_t Connect(const char* host, uint16_t port, uint32_t timeoutMs, SocketPtr* socket) override;
};

// POSIX sockets, the C library's clock and the English texts; the objects
// live as long as the process.
MailPlatform PosixMailPlatform(uint32_t timeoutMs = kDefaultMailTimeout);

}  // namespace kovan
