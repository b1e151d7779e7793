// The mail sender's network on Winsock 2, and the string table of the
// running program.
#pragma once

#include "service/mail/mail_sender.h"

namespace kovan {

class CWinsockNetwork : public INetwork {
 public:
  uint32_t Startup() override;  // WSAStartup(2.0)
  void Cleanup() override;      // WSACleanup
  uint32_t Connect(const char* host, uint16_t port, uint32_t timeoutMs, SocketPtr* socket) override;
  // GetComputerNameEx(ComputerNameDnsFullyQualified), else gethostname.
  std::string LocalName() override;
  std::string ComputerName() override;  // GetComputerNameA
};

// LoadStringA on a module's string table (nullptr: the running program).
class CWin32MailStrings : public IMailStrings {
 public:
  explicit CWin32MailStrings(void* module = nullptr) : module_(module) {}
  std::string Load(uint32_t stringId, size_t maxChars) override;

 private:
  void* module_;
};

// The service's mail platform: Winsock, Schannel, the C library's clock and
// the program's own string table; the objects live as long as the process.
MailPlatform Win32MailPlatform(uint32_t timeoutMs = kDefaultMailTimeout);

}  // namespace kovan
