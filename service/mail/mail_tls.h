// What the mail sender needs from the platform's TLS: one client context per
// connection, whose operations follow those of Windows' security support
// provider interface (a handshake of tokens, sealing and opening one record
// at a time, a closing alert), and the checks of the server's certificate.
// Schannel implements it on Windows (win32/schannel_tls.h); tls_loopback.h
// is a record protocol of the same shape, without cryptography, for the
// native tests. What is received, kept, carried over and sent around these
// calls is CTlsSocket's business (tls_socket.h), not the context's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kovan {

// Negotiated protocols (the Schannel SP_PROT_*_CLIENT bits).
inline constexpr uint32_t kTlsProtocol10 = 0x00000080;
inline constexpr uint32_t kTlsProtocol11 = 0x00000200;
inline constexpr uint32_t kTlsProtocol12 = 0x00000800;
inline constexpr uint32_t kTlsProtocol13 = 0x00002000;

// Error numbers of the TLS steps that are the mail sender's own findings
// (the platform's SECURITY_STATUS and CERT_E_* values otherwise).
inline constexpr uint32_t kTlsIncompleteMessage = 0x80090318;  // SEC_E_INCOMPLETE_MESSAGE: a record too long
inline constexpr uint32_t kTlsProtocolTooOld = 0x80090331;     // SEC_E_ALGORITHM_MISMATCH: older than TLS 1.2
inline constexpr uint32_t kTlsCertNotNamed = 0x800B0111;       // TRUST_E_EXPLICIT_DISTRUST: not the named certificate
inline constexpr uint32_t kTlsCertUntrustedRoot = 0x800B0109;  // CERT_E_UNTRUSTEDROOT
inline constexpr uint32_t kTlsCertNameMismatch = 0x800B010F;   // CERT_E_CN_NO_MATCH

enum class TlsStep {
  kDone,         // handshake established, or one record opened
  kContinue,     // handshake: send the token, then go on with more input
  kIncomplete,   // the input holds no whole message yet: receive more
  kClosed,       // the peer sent its closing alert
  kRenegotiate,  // a handshake message arrived after the handshake
  kFailed,       // *error says why
};

// The client side of one TLS connection. Used by one thread at a time.
class ITlsContext {
 public:
  virtual ~ITlsContext() = default;

  // One handshake step (InitializeSecurityContext). `input` holds the bytes
  // received and not yet consumed; it is empty on the first call and may be
  // empty after kRenegotiate. Appends what must be sent to *token (even on
  // kFailed, when the context has an alert for the peer) and sets *consumed
  // to the bytes of input it used; the rest belongs to the next step or, after
  // kDone, to Decrypt. kIncomplete consumes nothing.
  virtual TlsStep Handshake(const char* input, size_t length, size_t* consumed, std::string* token,
                            uint32_t* error) = 0;

  // After the handshake: the largest plain text one record may carry.
  virtual size_t MaxRecordPlain() = 0;

  // Seals `length` bytes (at most MaxRecordPlain) into one record appended
  // to *record (EncryptMessage). Returns 0 or the error.
  virtual uint32_t Encrypt(const char* plain, size_t length, std::string* record) = 0;

  // Opens the first record of `data` in place (DecryptMessage): kDone with
  // its text appended to *plain, kClosed, or kRenegotiate, each with
  // *consumed set to the record's length; kIncomplete (nothing consumed); or
  // kFailed. The bytes after *consumed are left as they were.
  virtual TlsStep Decrypt(char* data, size_t length, size_t* consumed, std::string* plain, uint32_t* error) = 0;

  // The closing alert to send before the connection closes; empty when the
  // context has none.
  virtual std::string CloseNotify() = 0;

  // After the handshake: the negotiated protocol (kTlsProtocol..), 0 when it
  // cannot be told.
  virtual uint32_t Protocol() = 0;

  // After the handshake: the server's certificate checked against the
  // machine's trusted roots for use by a server named serverName. Returns 0,
  // or the reason it is not trusted (CERT_E_UNTRUSTEDROOT, CERT_E_CN_NO_MATCH,
  // CERT_E_EXPIRED, ...).
  virtual uint32_t VerifyServer(const char* serverName) = 0;

  // After the handshake: the SHA-256 digest of the server's certificate (of
  // its DER encoding, the fingerprint certificate tools show). 0 or the error.
  virtual uint32_t CertificateSha256(uint8_t (&digest)[32]) = 0;
};

using TlsContextPtr = std::unique_ptr<ITlsContext>;

// The platform's TLS. Thread-safe.
class ITls {
 public:
  virtual ~ITls() = default;
  // A new client context for a connection to serverName (the name the
  // client asks for in its hello). Returns 0 and the context, or the error
  // (*context untouched).
  virtual uint32_t CreateContext(const char* serverName, TlsContextPtr* context) = 0;
};

}  // namespace kovan
