// A socket that carries its bytes through a TLS context: the handshake over
// the transport, then every Send sealed into records and every Receive
// opened from them. It keeps what arrived beyond the handshake or beyond a
// record for the next step, gives out opened text in the pieces the caller
// asks for, answers handshake messages that arrive later, and ends the
// connection with the closing alert. Every transport step keeps the
// transport's own time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/mail/mail_platform.h"
#include "service/mail/mail_tls.h"

namespace kovan {

// Received bytes kept while no whole record has arrived: more is received
// only while the first record is incomplete, and a record of TLS is at most
// 16 KiB of text, 2 KiB of protection and its header.
inline constexpr size_t kTlsMaxPending = 32768;

class CTlsSocket : public ISocket {
 public:
  // The transport must outlive this socket; the context is the socket's.
  CTlsSocket(ISocket& transport, TlsContextPtr context);
  ~CTlsSocket() override = default;
  CTlsSocket(const CTlsSocket&) = delete;
  CTlsSocket& operator=(const CTlsSocket&) = delete;

  // Runs the handshake. Returns 0, the transport's error, kNetConnReset when
  // the peer closed during it, or the context's error. Call it once, first.
  uint32_t Handshake();

  // Seals data into records of at most the context's record size and sends
  // them in one transport send. Returns 0 or the error.
  uint32_t Send(const char* data, size_t length) override;

  // Gives out opened text, at most capacity bytes, receiving and opening
  // records as needed. *received 0 with result 0: the peer sent its closing
  // alert or closed the connection.
  uint32_t Receive(char* buffer, size_t capacity, size_t* received) override;

  // Sends the closing alert, once; best effort.
  void Close();

  ITlsContext& Context() { return *context_; }

 private:
  // Handshake steps until the context is established.
  uint32_t RunHandshake();
  // Receives more bytes into encrypted_. Returns 0, the error, or
  // kNetConnReset when the peer closed.
  uint32_t ReceiveMore();

  ISocket& transport_;
  TlsContextPtr context_;
  std::string encrypted_;  // received, not yet consumed by the context
  std::string plain_;      // opened, not yet given out
  bool peerClosed_ = false;
  bool closeSent_ = false;
};

}  // namespace kovan
