// An in-memory submission server for the tests of the encrypted dialogue:
// ESMTP with STARTTLS or TLS from the first byte over the loopback record
// protocol (tls_loopback.h), and AUTH PLAIN and LOGIN against one account.
// It keeps every byte it was sent, the commands it read in the clear and
// inside TLS, what it made of the credentials, and the message.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "service/mail/mail_platform.h"
#include "service/mail/tls_loopback.h"

namespace kovan::testing {

struct EsmtpBehaviour {
  bool implicitTls = false;   // TLS from the first byte
  bool offerStartTls = true;  // STARTTLS in the EHLO reply in the clear
  std::string startTlsReply = "220 2.0.0 Ready to start TLS";
  std::string aheadOfHandshake;            // sent in the clear right after the STARTTLS reply
  std::string mechanisms = "PLAIN LOGIN";  // offered inside TLS ("" none)
  bool authInClear = false;                // offer (and take) AUTH in the clear too
  std::string user = "alerts@example.test";
  std::string password = "app-password";
  size_t chunk = 0;  // bytes per receive (0: all there is)
  CLoopbackTlsServer::Options tls;
};

struct EsmtpLog {
  uint16_t port = 0;
  std::string wire;                      // every byte the client sent, as sent
  std::vector<std::string> clear;        // lines read in the clear, without CR LF
  std::vector<std::string> secure;       // lines read inside TLS, without CR LF
  std::string serverName;                // asked for in the client's hello
  bool tls = false;                      // the handshake completed
  bool closeAlert = false;               // the client ended TLS with its alert
  std::vector<std::string> credentials;  // "user:password" of every AUTH tried, decoded
  bool authenticated = false;
  std::string message;  // DATA content up to the final ".\r\n"
};

class FakeEsmtpNetwork : public INetwork {
 public:
  // Connections to `port` meet `behaviour`; other ports are refused.
  void Serve(uint16_t port, const EsmtpBehaviour& behaviour);
  uint32_t Startup() override { return 0; }
  void Cleanup() override {}
  uint32_t Connect(const char* host, uint16_t port, uint32_t timeoutMs, SocketPtr* socket) override;
  std::string LocalName() override { return localName; }

  std::vector<EsmtpLog> Connections() const;

  std::string localName = "nas01.example.test";

 private:
  friend class FakeEsmtpSocket;
  mutable std::mutex mutex_;
  std::vector<std::pair<uint16_t, EsmtpBehaviour>> behaviours_;
  std::vector<EsmtpLog> log_;
};

// Base64 decoding for the server side of AUTH; empty for anything that is
// not Base64.
std::string DecodeBase64(const std::string& text);

}  // namespace kovan::testing
