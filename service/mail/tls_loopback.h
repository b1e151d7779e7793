// The loopback record protocol: TLS's shape without its cryptography, both
// halves, so that the mail sender's TLS paths (the framing of CTlsSocket,
// STARTTLS, implicit TLS, the certificate and protocol checks) run natively
// against the in-memory servers of the tests. It protects nothing and the
// product never uses it; Schannel is the product's TLS.
//
// Records: a 5-byte header (type, 3, 3, length high, length low) and the
// payload; types 22 handshake, 23 data, 21 alert. A data record's payload is
// the text with every byte XORed with 0x5A, then a 4-byte big-endian sum of
// those bytes, so no text crosses in the clear and a damaged record is
// refused. Handshake messages begin with their kind: 1 the client's hello
// (then the server name), 2 the server's hello (then the protocol's two
// version bytes, 3 3 for TLS 1.2, and the certificate), 20 finished (the
// client's, answered by the server's), 4 a ticket the server may send later.
// Alerts: 1 0 close, 2 40 handshake failure.
//
// A certificate is the text "name=NAME;trusted=0|1;sha256=64 hex digits":
// the client's VerifyServer trusts it when trusted=1 and NAME is the server
// name (in any case); CertificateSha256 gives the digits as its digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "service/mail/mail_tls.h"

namespace kovan {

inline constexpr uint8_t kLoopbackHandshake = 22;
inline constexpr uint8_t kLoopbackData = 23;
inline constexpr uint8_t kLoopbackAlert = 21;

// A certificate of the loopback protocol.
std::string LoopbackCertificate(const std::string& name, bool trusted, const std::string& sha256Hex);

// The client half. Thread-safe; its contexts are used by one thread each.
class CLoopbackTls : public ITls {
 public:
  // Records of at most maxRecordPlain bytes of text.
  explicit CLoopbackTls(size_t maxRecordPlain = 16384) : maxRecordPlain_(maxRecordPlain) {}
  uint32_t CreateContext(const char* serverName, TlsContextPtr* context) override;

  // From now on CreateContext fails with `error` (0: it works again).
  void FailCreate(uint32_t error);
  // The server names the contexts were made for, in order.
  std::vector<std::string> ServerNames() const;

 private:
  size_t maxRecordPlain_;
  mutable std::mutex mutex_;
  uint32_t failCreate_ = 0;
  std::vector<std::string> names_;
};

// The server half, fed with the client's bytes as they arrive.
class CLoopbackTlsServer {
 public:
  struct Options {
    uint8_t version = 3;      // second version byte: 3 TLS 1.2, 4 TLS 1.3, 2 TLS 1.1
    std::string certificate;  // LoopbackCertificate(...)
    bool refuse = false;      // answer the hello with a handshake-failure alert
    bool ticket = false;      // send a ticket right after the handshake
    size_t maxRecordPlain = 16384;
  };
  explicit CLoopbackTlsServer(Options options) : options_(std::move(options)) {}

  // Takes bytes from the client: appends to *toClient what the server sends
  // in return and to *plain the text of the data records. Returns false once
  // the client broke the protocol (the server then takes nothing more).
  bool Feed(const std::string& bytes, std::string* toClient, std::string* plain);

  // Text sealed into data records of at most maxRecordPlain bytes.
  std::string Seal(const std::string& text) const;
  std::string CloseAlert() const;

  bool Established() const { return state_ == State::kEstablished; }
  // The handshake was refused or the client broke the protocol.
  bool Broken() const { return state_ == State::kBroken; }
  bool ClientClosed() const { return clientClosed_; }
  const std::string& ServerName() const { return serverName_; }

 private:
  enum class State { kHello, kFinished, kEstablished, kBroken };
  bool Record(uint8_t type, const std::string& payload, std::string* toClient, std::string* plain);

  Options options_;
  State state_ = State::kHello;
  std::string pending_;
  std::string serverName_;
  bool clientClosed_ = false;
};

}  // namespace kovan
