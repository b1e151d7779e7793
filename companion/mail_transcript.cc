/*
 * Wraps the network and TLS of a mail sender in classes that pass calls on and report what goes by
 * to one CMailTranscript. Until a TLS context exists the raw socket supplies the text; from then
 * on Encrypt and Decrypt do, and the socket adds just errors and the closing of the connection.
 * Client splits outgoing data into lines for ClientLine to mask, while Server gathers incoming
 * data into reply lines. The reply codes seen in Server decide how the next outgoing data is
 * shown, so both directions must reach the same transcript, in order.
 */
#include "companion/mail_transcript.h"

#include <cctype>
#include <cstdio>

namespace kovan::ctl {
namespace {

// The prefix must be given in upper case, because just the characters of s are folded: "auth
// plain" matches "AUTH ". A string shorter than the prefix is a mismatch, not a read past its end.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= s.size() || std::toupper(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// Owns the real socket but merely refers to the transcript, which must outlive it. The inner
// socket's results go back unchanged.
class CRecordingSocket : public ISocket {
 public:
  CRecordingSocket(SocketPtr inner, CMailTranscript& t) : inner_(std::move(inner)), t_(t) {}
  uint32_t Send(const char* data, size_t length) override {
    // Recorded before the send, so that a command stands above the note of its failure. Once TLS
    // is on, these bytes are sealed records whose plain text Encrypt has already recorded.
    if (!t_.Encrypted()) t_.Client(data, length);
    const uint32_t error = inner_->Send(data, length);
    if (error != 0) t_.Note("send failed: error " + std::to_string(error));
    return error;
  }
  uint32_t Receive(char* buffer, size_t capacity, size_t* received) override {
    const uint32_t error = inner_->Receive(buffer, capacity, received);
    // The error is tested first; success with 0 bytes is the peer's close and not an empty reply.
    if (error != 0) {
      t_.Note("receive failed: error " + std::to_string(error));
    } else if (*received == 0) {
      t_.Note("the server closed the connection");
    } else if (!t_.Encrypted()) {
      t_.Server(buffer, *received);
    }
    return error;
  }

 private:
  SocketPtr inner_;
  CMailTranscript& t_;
};

class CRecordingNetwork : public INetwork {
 public:
  CRecordingNetwork(INetwork& inner, CMailTranscript& t) : inner_(inner), t_(t) {}
  uint32_t Startup() override { return inner_.Startup(); }
  void Cleanup() override { inner_.Cleanup(); }
  std::string LocalName() override { return inner_.LocalName(); }
  uint32_t Connect(const char* host, uint16_t port, uint32_t timeoutMs, SocketPtr* socket) override {
    const std::string where = std::string(host) + ":" + std::to_string(port);
    SocketPtr inner;
    const uint32_t error = inner_.Connect(host, port, timeoutMs, &inner);
    if (error != 0) {
      t_.Note("connect to " + where + " failed: error " + std::to_string(error));
      return error;
    }
    // The reset has to come before the socket is handed out: with encrypted_ still set from an
    // earlier connection, the new server's greeting would not be printed.
    t_.Connected(where);
    *socket = std::make_unique<CRecordingSocket>(std::move(inner), t_);
    return 0;
  }

 private:
  INetwork& inner_;
  CMailTranscript& t_;
};

class CRecordingContext : public ITlsContext {
 public:
  CRecordingContext(TlsContextPtr inner, CMailTranscript& t) : inner_(std::move(inner)), t_(t) {}
  TlsStep Handshake(const char* input, size_t length, size_t* consumed, std::string* token, uint32_t* error) override {
    const TlsStep step = inner_->Handshake(input, length, consumed, token, error);
    // The protocol is asked for after the last step, when the version has been negotiated.
    if (step == TlsStep::kDone) t_.TlsEstablished(inner_->Protocol());
    if (step == TlsStep::kFailed) {
      char text[64];
      std::snprintf(text, sizeof text, "TLS handshake failed: error 0x%08X", static_cast<unsigned>(*error));
      t_.Note(text);
    }
    return step;
  }
  size_t MaxRecordPlain() override { return inner_->MaxRecordPlain(); }
  uint32_t Encrypt(const char* plain, size_t length, std::string* record) override {
    t_.Client(plain, length);
    return inner_->Encrypt(plain, length, record);
  }
  TlsStep Decrypt(char* data, size_t length, size_t* consumed, std::string* plain, uint32_t* error) override {
    // The inner call appends to plain, which may still hold earlier text. With 10 bytes before and
    // 35 after, the 25 from offset 10 are new; passing the whole string would print the first 10
    // again.
    const size_t before = plain->size();
    const TlsStep step = inner_->Decrypt(data, length, consumed, plain, error);
    if (step == TlsStep::kDone && plain->size() > before) t_.Server(plain->data() + before, plain->size() - before);
    return step;
  }
  std::string CloseNotify() override { return inner_->CloseNotify(); }
  uint32_t Protocol() override { return inner_->Protocol(); }
  uint32_t VerifyServer(const char* serverName) override {
    // The verdict is noted and returned as it came, so what to do about an untrusted certificate
    // stays with the caller.
    const uint32_t error = inner_->VerifyServer(serverName);
    char text[96];
    if (error == 0) {
      std::snprintf(text, sizeof text, "certificate trusted for %s", serverName);
    } else {
      std::snprintf(text, sizeof text, "certificate not trusted for %s: error 0x%08X", serverName,
                    static_cast<unsigned>(error));
    }
    t_.Note(text);
    return error;
  }
  uint32_t CertificateSha256(uint8_t (&digest)[32]) override {
    const uint32_t error = inner_->CertificateSha256(digest);
    if (error == 0) {
      std::string hex;
      char pair[3];
      for (uint8_t b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
      }
      t_.Note("server certificate SHA-256 " + hex);
    }
    return error;
  }

 private:
  TlsContextPtr inner_;
  CMailTranscript& t_;
};

class CRecordingTls : public ITls {
 public:
  CRecordingTls(ITls& inner, CMailTranscript& t) : inner_(inner), t_(t) {}
  uint32_t CreateContext(const char* serverName, TlsContextPtr* context) override {
    TlsContextPtr inner;
    const uint32_t error = inner_.CreateContext(serverName, &inner);
    if (error != 0) {
      char text[64];
      std::snprintf(text, sizeof text, "TLS not available: error 0x%08X", static_cast<unsigned>(error));
      t_.Note(text);
      return error;
    }
    // Switched on before the handshake's binary data crosses the raw socket, where it would be
    // printed as mail text. When no context could be created, the return above leaves the socket
    // recording in the clear.
    t_.TlsStarted();
    t_.Note("TLS handshake with " + std::string(serverName));
    *context = std::make_unique<CRecordingContext>(std::move(inner), t_);
    return 0;
  }

 private:
  ITls& inner_;
  CMailTranscript& t_;
};

}  // namespace

// The transcript owns the wrapper, and a second call destroys the first one, so a reference from
// an earlier call must no longer be in use.
INetwork& CMailTranscript::Network(INetwork& inner) {
  network_ = std::make_unique<CRecordingNetwork>(inner, *this);
  return *network_;
}

ITls* CMailTranscript::Tls(ITls* inner) {
  // Null is passed through, so the mail sender still sees that there is no TLS.
  if (inner == nullptr) return nullptr;
  tls_ = std::make_unique<CRecordingTls>(*inner, *this);
  return tls_.get();
}

// Clears what belongs to one connection. lastReply_ stays, so LastReply gives the previous
// server's line until a new one arrives or Begin clears it.
void CMailTranscript::Connected(const std::string& where) {
  encrypted_ = false;
  message_ = false;
  challenge_ = false;
  pending_.clear();
  protocol_ = 0;
  lastCommand_ = "connect";
  Note("connected to " + where);
}

void CMailTranscript::TlsEstablished(uint32_t protocol) {
  protocol_ = protocol;
  Note("TLS established: " + TlsProtocolName(protocol));
}

void CMailTranscript::Client(const char* data, size_t length) {
  const std::string text(data, length);
  if (message_) {
    // The message after "354": its header lines, then only its size.
    message_ = false;
    // The first empty line ends the headers. For "Subject: x\r\n\r\nHi\r\n" this prints "C:
    // Subject: x" and then a size of 18 bytes.
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find("\r\n", at);
      const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (line.empty()) break;
      print_("C: " + line);
      if (end == std::string::npos) break;
      at = end + 2;
    }
    print_("C: (the body follows; " + std::to_string(text.size()) + " bytes with the headers)");
    return;
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A rest without a line end counts as a line too; end + 1 then lies past the text and ends the
    // loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ClientLine(line);
    at = end + 1;
  }
}

void CMailTranscript::ClientLine(const std::string& line) {
  std::string shown = line;
  // Tested before the command words, since an answer to a challenge can begin with anything. The
  // mask has a fixed width and so does not show the secret's length.
  if (challenge_) {
    shown = "********";
    lastCommand_ = "AUTH";
  } else if (StartsWithNoCase(line, "PASS ")) {
    shown = line.substr(0, 5) + "********";
    lastCommand_ = "PASS";
  } else if (StartsWithNoCase(line, "AUTH ")) {
    // Searching from 5 skips the blank after "AUTH": "AUTH PLAIN abc" is shown as "AUTH PLAIN
    // ********", while "AUTH LOGIN" has no second blank and stays whole.
    const size_t blank = line.find(' ', 5);
    if (blank != std::string::npos) shown = line.substr(0, blank) + " ********";
    lastCommand_ = "AUTH";
  } else if (StartsWithNoCase(line, "MAIL FROM")) {
    // Named here because the general case below would keep just "MAIL".
    lastCommand_ = "MAIL FROM";
  } else if (StartsWithNoCase(line, "RCPT TO")) {
    lastCommand_ = "RCPT TO";
  } else if (line == ".") {
    lastCommand_ = "end of message";
  } else {
    lastCommand_ = line.substr(0, line.find(' '));
  }
  // One challenge covers one line; a further 334 from the server sets the flag again.
  challenge_ = false;
  print_("C: " + shown);
}

void CMailTranscript::Server(const char* data, size_t length) {
  // A receive may end in the middle of a line: "250 o" waits here until "k\r\n" completes it.
  pending_.append(data, length);
  size_t end;
  while ((end = pending_.find('\n')) != std::string::npos) {
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    print_("S: " + line);
    lastReply_ = line;
    // The last line of a reply ("250 ok", not "250-SIZE") decides.
    if (line.size() >= 4 && line[3] == '-') continue;
    // Both flags are set anew by each final reply, so any other code withdraws them. A line
    // shorter than three characters simply compares unequal.
    challenge_ = line.compare(0, 3, "334") == 0;
    message_ = line.compare(0, 3, "354") == 0;
  }
}

std::string TlsProtocolName(uint32_t protocol) {
  switch (protocol) {
    case 0:
      return "none";
    case kTlsProtocol10:
      return "TLS 1.0";
    case kTlsProtocol11:
      return "TLS 1.1";
    case kTlsProtocol12:
      return "TLS 1.2";
    case kTlsProtocol13:
      return "TLS 1.3";
    default:
      break;
  }
  // A value without a name is still reported, in hex: 0x300 gives "protocol 0x300".
  char text[32];
  std::snprintf(text, sizeof text, "protocol 0x%X", static_cast<unsigned>(protocol));
  return text;
}

}  // namespace kovan::ctl
