/*
 * Turns a record-based TLS context into a plain byte stream over another socket. Received bytes
 * wait in encrypted_ until the context consumes them from the front, and opened text waits in
 * plain_ until the caller takes it; ReceiveMore is the one place that reads the transport.
 * Handshake has to succeed before Send or Receive, and Receive goes back to the same handshake
 * loop when the context asks for it.
 */
#include "service/mail/tls_socket.h"

#include <algorithm>
#include <utility>

namespace kovan {

CTlsSocket::CTlsSocket(ISocket& transport, TlsContextPtr context)
    : transport_(transport), context_(std::move(context)) {}

uint32_t CTlsSocket::Handshake() { return RunHandshake(); }

uint32_t CTlsSocket::ReceiveMore() {
  // A context that still finds no whole message in this much is not reading
  // TLS records.
  if (encrypted_.size() > kTlsMaxPending) return kTlsIncompleteMessage;
  char buffer[16384];
  size_t received = 0;
  if (const uint32_t e = transport_.Receive(buffer, sizeof(buffer), &received); e != 0) return e;
  // A successful receive of 0 bytes means the peer closed. Returned as kNetConnReset, it is an
  // error to the handshake and the end of the stream to Receive.
  if (received == 0) return kNetConnReset;
  encrypted_.append(buffer, received);
  return 0;
}

uint32_t CTlsSocket::RunHandshake() {
  for (;;) {
    size_t consumed = 0;
    std::string token;
    uint32_t error = 0;
    const TlsStep step = context_->Handshake(encrypted_.data(), encrypted_.size(), &consumed, &token, &error);
    consumed = std::min(consumed, encrypted_.size());
    if (!token.empty()) {
      const uint32_t e = transport_.Send(token.data(), token.size());
      // If the context failed, its own error tells more than a failed send of the token, so the
      // send's error is dropped here.
      if (e != 0 && step != TlsStep::kFailed) return e;
    }
    switch (step) {
      case TlsStep::kDone:
        encrypted_.erase(0, consumed);
        return 0;
      case TlsStep::kContinue:
        encrypted_.erase(0, consumed);
        // With nothing left, or nothing the context could use, the next step
        // needs the peer's answer.
        if (encrypted_.empty() || (consumed == 0 && token.empty())) {
          if (const uint32_t e = ReceiveMore(); e != 0) return e;
        }
        continue;
      case TlsStep::kIncomplete:
        if (const uint32_t e = ReceiveMore(); e != 0) return e;
        continue;
      case TlsStep::kFailed:
        return error != 0 ? error : kNetConnReset;
      case TlsStep::kClosed:
      case TlsStep::kRenegotiate:
        return kNetConnReset;
    }
  }
}

uint32_t CTlsSocket::Send(const char* data, size_t length) {
  if (length == 0) return 0;
  const size_t most = context_->MaxRecordPlain();
  if (most == 0) return kNetConnReset;
  std::string records;
  for (size_t at = 0; at < length;) {
    const size_t n = std::min(most, length - at);
    // Nothing has been sent yet, so an error here leaves no part of data on the wire.
    if (const uint32_t e = context_->Encrypt(data + at, n, &records); e != 0) return e;
    at += n;
  }
  return transport_.Send(records.data(), records.size());
}

uint32_t CTlsSocket::Receive(char* buffer, size_t capacity, size_t* received) {
  // Text already opened is given out before the close is reported, since the loop runs only while
  // plain_ is empty.
  while (plain_.empty() && !peerClosed_) {
    if (!encrypted_.empty()) {
      size_t consumed = 0;
      uint32_t error = 0;
      const TlsStep step = context_->Decrypt(encrypted_.data(), encrypted_.size(), &consumed, &plain_, &error);
      consumed = std::min(consumed, encrypted_.size());
      if (step == TlsStep::kDone) {
        encrypted_.erase(0, consumed);
        continue;  // a record may carry no text
      }
      if (step == TlsStep::kClosed) {
        encrypted_.erase(0, consumed);
        peerClosed_ = true;
        continue;
      }
      if (step == TlsStep::kRenegotiate) {
        encrypted_.erase(0, consumed);
        if (const uint32_t e = RunHandshake(); e != 0) return e;
        continue;
      }
      if (step != TlsStep::kIncomplete) return error != 0 ? error : kNetConnReset;
    }
    const uint32_t e = ReceiveMore();
    if (e == kNetConnReset) {
      // The transport closed without the alert: what was opened stands, the
      // rest is gone.
      peerClosed_ = true;
      continue;
    }
    if (e != 0) return e;
  }
  // With 10 bytes opened and a capacity of 4, three calls give 4, 4 and 2 without touching the
  // transport.
  const size_t n = std::min(capacity, plain_.size());
  plain_.copy(buffer, n);
  plain_.erase(0, n);
  *received = n;
  return 0;
}

void CTlsSocket::Close() {
  if (closeSent_) return;
  // Set before the send, so a failed alert is not tried again.
  closeSent_ = true;
  const std::string alert = context_->CloseNotify();
  if (!alert.empty()) transport_.Send(alert.data(), alert.size());
}

}  // namespace kovan
