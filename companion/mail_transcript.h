// A transcript of the mail dialogue for the test mail: the network and the
// TLS of the mail sender wrapped so that every command and every reply is
// printed as it passes, in the clear even inside TLS (taken before sealing
// and after opening), without ever showing a secret: the POP3 password, the
// AUTH PLAIN credentials and the answers to a 334 challenge are masked, and
// the message itself is shown by its header lines only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "service/mail/mail_platform.h"
#include "service/mail/mail_tls.h"

namespace kovan::ctl {

class CMailTranscript {
 public:
  using Printer = std::function<void(const std::string& line)>;
  explicit CMailTranscript(Printer print) : print_(std::move(print)) {}

  // The wrapped platform pieces; they must outlive every use of the
  // platform they go into. tls may be null (no TLS available).
  INetwork& Network(INetwork& inner);
  ITls* Tls(ITls* inner);

  // Starts the transcript of one recipient.
  void Begin() {
    lastCommand_ = "connect";
    lastReply_.clear();
  }

  // The last command sent ("RCPT TO", "PASS", ...) and the last reply line.
  const std::string& LastCommand() const { return lastCommand_; }
  const std::string& LastReply() const { return lastReply_; }
  // The TLS protocol of the last handshake, 0 when none was made.
  uint32_t Protocol() const { return protocol_; }

  // For the wrappers.
  void Note(const std::string& line) { print_("   " + line); }
  void Connected(const std::string& where);
  void Client(const char* data, size_t length);
  void Server(const char* data, size_t length);
  void TlsStarted() { encrypted_ = true; }
  void TlsEstablished(uint32_t protocol);
  bool Encrypted() const { return encrypted_; }

 private:
  void ClientLine(const std::string& line);

  Printer print_;
  INetwork* innerNetwork_ = nullptr;
  ITls* innerTls_ = nullptr;
  std::unique_ptr<INetwork> network_;
  std::unique_ptr<ITls> tls_;
  bool encrypted_ = false;  // the raw socket carries TLS records now
  bool message_ = false;    // the next send is the message after "354"
  bool challenge_ = false;  // the server asked "334": the next line is a secret
  std::string pending_;     // reply bytes without their line end yet
  std::string lastCommand_;
  std::string lastReply_;
  uint32_t protocol_ = 0;
};

// "TLS 1.2", "TLS 1.3", ...; "none" for 0.
std::string TlsProtocolName(uint32_t protocol);

}  // namespace kovan::ctl
