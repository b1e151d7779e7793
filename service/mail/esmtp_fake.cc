/*
 * Plays the server's side of an ESMTP dialogue within the client's own Send calls, with no thread
 * of its own. Incoming bytes are decrypted once TLS is on, cut into lines or a message, and
 * answered; the answers collect in a buffer that Receive hands out. The network picks the
 * behaviour by port and keeps one log entry for each accepted connection. Sockets write to their
 * entry under the network's mutex, so the network must outlive them.
 */
#include "service/mail/esmtp_fake.h"

#include <cctype>
#include <memory>

#include "service/mail/mail_fake.h"

namespace kovan::testing {
namespace {

std::string Upper(std::string text) {
  // toupper is undefined for negative values, hence the step through unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Collects 6 bits per character and emits a byte whenever 8 are there. For "QUI=" the values 16
// and 20 give 1044, which shifted right by 4 is 65, 'A'; adding 8 gives 66824, whose byte above
// the 2 spare bits is 66, 'B'.
std::string DecodeBase64(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t group = 0;
  int bits = 0;
  size_t padding = 0;
  for (const char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    const size_t v = kAlphabet.find(c);
    // Also refuses data after padding. The empty result looks the same as that of empty input.
    if (v == std::string::npos || padding != 0) return std::string();
    group = (group << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((group >> bits) & 0xFF));
    }
  }
  if ((text.size() % 4) != 0) return std::string();
  return out;
}

class FakeEsmtpSocket : public ISocket {
 public:
  FakeEsmtpSocket(FakeEsmtpNetwork& net, size_t index, const EsmtpBehaviour& b)
      : net_(net), index_(index), b_(b), server_(b.tls), tlsMode_(b.implicitTls) {
    // With TLS from the first byte the greeting has to wait; Send gives it once the handshake is
    // complete.
    if (!tlsMode_) Reply("220 fake.example.test ESMTP ready");
  }

  uint32_t Send(const char* data, size_t length) override {
    const std::string bytes(data, length);
    Log([&](EsmtpLog& l) { l.wire += bytes; });
    // After QUIT only the closing alert is still read.
    if (closed_ && !server_.Established()) return 0;
    if (!tlsMode_) {
      Take(bytes, false);
      return 0;
    }
    // Taken before Feed, so the completed handshake is noticed just once.
    const bool established = server_.Established();
    std::string toClient;
    std::string plain;
    const bool ok = server_.Feed(bytes, &toClient, &plain);
    // Handshake bytes must be queued ahead of any sealed reply made below.
    output_ += toClient;
    if (!ok || server_.Broken()) closed_ = true;
    if (!established && server_.Established()) {
      Log([&](EsmtpLog& l) {
        l.tls = true;
        l.serverName = server_.ServerName();
      });
      if (b_.implicitTls) Reply("220 fake.example.test ESMTP ready");
    }
    if (server_.ClientClosed()) {
      Log([](EsmtpLog& l) { l.closeAlert = true; });
      closed_ = true;
    }
    Take(plain, true);
    return 0;
  }

  uint32_t Receive(char* buffer, size_t capacity, size_t* received) override {
    // Pending output goes first, so the client still reads the reply to QUIT before it sees the
    // end as 0 bytes.
    if (output_.empty()) {
      if (!closed_) return kNetTimedOut;  // a server with nothing to say
      *received = 0;
      return 0;
    }
    *received = TakeOutput(&output_, b_.chunk, buffer, capacity);
    return 0;
  }

 private:
  enum class Auth { kNone, kPlain, kLoginUser, kLoginPassword };

  // Runs f on this connection's entry with the mutex held; f must not call Log again, as the mutex
  // is not recursive. The entry is looked up by index each time because log_ may move when it
  // grows.
  template <class F>
  void Log(F f) {
    std::lock_guard<std::mutex> lock(net_.mutex_);
    f(net_.log_[index_]);
  }

  void Reply(const std::string& text) {
    const std::string line = text + "\r\n";
    output_ += tlsMode_ && server_.Established() ? server_.Seal(line) : line;
  }

  // Lines of the dialogue, and the message after DATA.
  void Take(const std::string& bytes, bool secure) {
    // An unfinished line stays here until a later Send completes it.
    input_ += bytes;
    for (;;) {
      if (inData_) {
        const size_t end = input_.find("\r\n.\r\n");
        if (end == std::string::npos) return;
        // Keeps the last line's CR LF but not the dot: for "Hi\r\n.\r\n" end is 2, the message is
        // the first 4 bytes, and 7 are erased.
        Log([&](EsmtpLog& l) { l.message = input_.substr(0, end + 2); });
        input_.erase(0, end + 5);
        inData_ = false;
        Reply("250 2.0.0 queued");
        continue;
      }
      const size_t lf = input_.find("\r\n");
      if (lf == std::string::npos) return;
      const std::string line = input_.substr(0, lf);
      input_.erase(0, lf + 2);
      Log([&](EsmtpLog& l) { (secure ? l.secure : l.clear).push_back(line); });
      const bool wasClear = !tlsMode_;
      Answer(line);
      // After the switch to TLS, bytes that came with STARTTLS are not
      // taken as commands.
      if (wasClear && tlsMode_) {
        input_.clear();
        return;
      }
    }
  }

  void Credentials(const std::string& user, const std::string& password) {
    const bool ok = user == b_.user && password == b_.password;
    Log([&](EsmtpLog& l) {
      // Wrong credentials are logged as well, and a later failed try turns authenticated back to
      // false.
      l.credentials.push_back(user + ":" + password);
      l.authenticated = ok;
    });
    Reply(ok ? "235 2.7.0 Authentication successful" : "535 5.7.8 Authentication credentials invalid");
  }

  void Answer(const std::string& line) {
    // A pending AUTH step claims the whole line before any verb is looked for.
    if (auth_ == Auth::kPlain) {
      auth_ = Auth::kNone;
      const std::string response = DecodeBase64(line);
      // The search starts at 1 to pass the leading null. For null, "bob", null, "pw" it finds 4,
      // giving user "bob" and password "pw".
      const size_t nul = response.find('\0', 1);
      if (response.empty() || response[0] != '\0' || nul == std::string::npos) return Reply("501 5.5.2 bad response");
      return Credentials(response.substr(1, nul - 1), response.substr(nul + 1));
    }
    if (auth_ == Auth::kLoginUser) {
      loginUser_ = DecodeBase64(line);
      auth_ = Auth::kLoginPassword;
      return Reply("334 UGFzc3dvcmQ6");
    }
    if (auth_ == Auth::kLoginPassword) {
      auth_ = Auth::kNone;
      return Credentials(loginUser_, DecodeBase64(line));
    }
    const size_t blank = line.find(' ');
    const std::string verb = Upper(line.substr(0, blank));
    const std::string argument = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    const bool secure = tlsMode_;
    // Used for both the EHLO list and the AUTH check, so a mechanism list that is not offered is
    // not accepted either.
    const bool authOffered = !b_.mechanisms.empty() && (secure || b_.authInClear);
    if (verb == "EHLO") {
      std::vector<std::string> lines = {"fake.example.test greets " + argument, "SIZE 10240000", "8BITMIME"};
      if (!secure && b_.offerStartTls) lines.push_back("STARTTLS");
      if (authOffered) lines.push_back("AUTH " + b_.mechanisms);
      lines.push_back("HELP");
      std::string reply;
      for (size_t i = 0; i < lines.size(); ++i) reply += (i + 1 < lines.size() ? "250-" : "250 ") + lines[i] + "\r\n";
      // Reply adds the final CR LF itself.
      reply.resize(reply.size() - 2);
      return Reply(reply);
    }
    if (verb == "STARTTLS") {
      if (secure) return Reply("503 5.5.1 TLS already active");
      output_ += b_.startTlsReply + "\r\n";
      // Any other code leaves the connection in the clear, so a refused STARTTLS can be played.
      if (b_.startTlsReply.compare(0, 3, "220") == 0) {
        output_ += b_.aheadOfHandshake;
        tlsMode_ = true;
      }
      return;
    }
    if (verb == "AUTH") {
      if (!authOffered) return Reply("538 5.7.11 Encryption required for requested authentication mechanism");
      const size_t space = argument.find(' ');
      const std::string mechanism = Upper(argument.substr(0, space));
      const std::string initial = space == std::string::npos ? std::string() : argument.substr(space + 1);
      if (mechanism == "PLAIN" && !initial.empty()) {
        auth_ = Auth::kPlain;
        // Feeds the response given on the AUTH line through the same branch as one sent on its own
        // line.
        return Answer(initial);
      }
      if (mechanism == "PLAIN") {
        auth_ = Auth::kPlain;
        return Reply("334 ");
      }
      if (mechanism == "LOGIN") {
        auth_ = Auth::kLoginUser;
        return Reply("334 VXNlcm5hbWU6");
      }
      return Reply("504 5.5.4 Unrecognized authentication type");
    }
    if (verb == "DATA") {
      inData_ = true;
      return Reply("354 End data with <CR><LF>.<CR><LF>");
    }
    if (verb == "QUIT") {
      Reply("221 2.0.0 Bye");
      closed_ = true;
      return;
    }
    // Other verbs are accepted without checking their order or a login.
    Reply("250 2.0.0 OK");
  }

  FakeEsmtpNetwork& net_;
  size_t index_;
  EsmtpBehaviour b_;
  CLoopbackTlsServer server_;
  bool tlsMode_;
  bool closed_ = false;
  bool inData_ = false;
  Auth auth_ = Auth::kNone;
  std::string loginUser_;
  std::string input_;
  std::string output_;
};

void FakeEsmtpNetwork::Serve(uint16_t port, const EsmtpBehaviour& behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  behaviours_.push_back({port, behaviour});
}

uint32_t FakeEsmtpNetwork::Connect(const char*, uint16_t port, uint32_t, SocketPtr* socket) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first entry for a port wins; serving the same port again changes nothing.
  for (const auto& [p, behaviour] : behaviours_) {
    if (p != port) continue;
    EsmtpLog entry;
    entry.port = port;
    // The entry must exist before the socket takes its index. The socket's constructor runs under
    // this lock and so must not log.
    log_.push_back(entry);
    *socket = std::make_unique<FakeEsmtpSocket>(*this, log_.size() - 1, behaviour);
    return 0;
  }
  return kNetConnRefused;
}

std::vector<EsmtpLog> FakeEsmtpNetwork::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

}  // namespace kovan::testing
