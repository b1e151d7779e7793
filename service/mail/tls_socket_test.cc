// The framing of CTlsSocket: handshake tokens, records split or joined over
// receives, text split over records, messages after the handshake, the
// closing alert, and the failures. The far end is the loopback protocol's
// server half behind an in-memory transport.
#include "service/mail/tls_socket.h"

#include <gtest/gtest.h>

#include <string>

#include "service/mail/mail_fake.h"
#include "service/mail/tls_loopback.h"

namespace kovan {
namespace {

const std::string kCert = LoopbackCertificate("mx.example.test", true, std::string(64, 'a'));

// A transport whose peer is a loopback TLS server. What the server sends
// waits in toClient and is received `chunk` bytes at a time; `onEstablished`
// is queued (sealed) the moment the handshake completes, in the same flight.
class ServerTransport : public ISocket {
 public:
  explicit ServerTransport(CLoopbackTlsServer::Options options) : server(std::move(options)) {}

  uint32_t Send(const char* data, size_t length) override {
    sends.emplace_back(data, length);
    const bool before = server.Established();
    std::string plain;
    server.Feed(std::string(data, length), &toClient, &plain);
    received += plain;
    if (!before && server.Established()) toClient += server.Seal(onEstablished);
    return 0;
  }
  uint32_t Receive(char* buffer, size_t capacity, size_t* n) override {
    if (toClient.empty()) {
      if (!closed) return kNetTimedOut;
      *n = 0;
      return 0;
    }
    *n = testing::TakeOutput(&toClient, chunk, buffer, capacity);
    return 0;
  }

  CLoopbackTlsServer server;
  std::string toClient;
  std::string received;  // text the server opened
  std::vector<std::string> sends;
  std::string onEstablished;
  size_t chunk = 0;
  bool closed = false;
};

CLoopbackTlsServer::Options Server(size_t maxRecordPlain = 16384) {
  CLoopbackTlsServer::Options o;
  o.certificate = kCert;
  o.maxRecordPlain = maxRecordPlain;
  return o;
}

TlsContextPtr Context(CLoopbackTls& tls) {
  TlsContextPtr c;
  EXPECT_EQ(tls.CreateContext("mx.example.test", &c), 0u);
  return c;
}

// Reads until `want` bytes came or the socket stops giving.
std::string ReadAll(CTlsSocket& s, size_t want, size_t capacity, uint32_t* error) {
  std::string out;
  *error = 0;
  while (out.size() < want) {
    char buffer[64];
    size_t n = 0;
    *error = s.Receive(buffer, capacity < sizeof(buffer) ? capacity : sizeof(buffer), &n);
    if (*error != 0 || n == 0) break;
    out.append(buffer, n);
  }
  return out;
}

std::string Text(size_t n) {
  std::string t;
  for (size_t i = 0; i < n; ++i) t.push_back(static_cast<char>('a' + i % 26));
  return t;
}

TEST(TlsSocket, TextBothWaysWhateverTheRecordAndReceiveSizes) {
  struct Case {
    size_t chunk;         // bytes per transport receive
    size_t clientRecord;  // largest record text each way
    size_t serverRecord;
    size_t capacity;  // bytes per Receive
  };
  for (const Case& c : {Case{0, 16384, 16384, 64}, Case{1, 16384, 16384, 64}, Case{3, 5, 7, 1}, Case{7, 1, 1, 10},
                        Case{0, 100, 2, 64}}) {
    SCOPED_TRACE(::testing::Message() << c.chunk << "/" << c.clientRecord << "/" << c.serverRecord);
    ServerTransport t(Server(c.serverRecord));
    t.chunk = c.chunk;
    t.onEstablished = "220 greeting in the finishing flight\r\n";
    CLoopbackTls tls(c.clientRecord);
    CTlsSocket s(t, Context(tls));
    ASSERT_EQ(s.Handshake(), 0u);
    EXPECT_EQ(t.server.ServerName(), "mx.example.test");
    EXPECT_EQ(s.Context().Protocol(), kTlsProtocol12);

    uint32_t error = 0;
    EXPECT_EQ(ReadAll(s, 38, c.capacity, &error), "220 greeting in the finishing flight\r\n");
    const std::string up = Text(3000);
    const size_t sendsBefore = t.sends.size();
    ASSERT_EQ(s.Send(up.data(), up.size()), 0u);
    EXPECT_EQ(t.sends.size(), sendsBefore + 1);  // every record in one send
    EXPECT_EQ(t.received, up);

    const std::string down = Text(1000) + "\r\n";
    t.toClient += t.server.Seal(down);
    EXPECT_EQ(ReadAll(s, down.size(), c.capacity, &error), down);
    EXPECT_EQ(error, 0u);
  }
}

TEST(TlsSocket, NoTextCrossesInTheClear) {
  ServerTransport t(Server());
  CLoopbackTls tls;
  CTlsSocket s(t, Context(tls));
  ASSERT_EQ(s.Handshake(), 0u);
  const std::string secret = "AUTH PLAIN AHRpbQB0YW5zdGFhZg==\r\n";
  ASSERT_EQ(s.Send(secret.data(), secret.size()), 0u);
  std::string wire;
  for (const std::string& part : t.sends) wire += part;
  EXPECT_EQ(wire.find("AUTH"), std::string::npos);
  EXPECT_EQ(t.received, secret);
}

TEST(TlsSocket, HandshakeMessageAfterTheHandshakeIsTakenInStride) {
  CLoopbackTlsServer::Options o = Server();
  o.ticket = true;
  for (const size_t chunk : {size_t{0}, size_t{2}}) {
    ServerTransport t(o);
    t.chunk = chunk;
    t.onEstablished = "220 after the ticket\r\n";
    CLoopbackTls tls;
    CTlsSocket s(t, Context(tls));
    ASSERT_EQ(s.Handshake(), 0u);
    uint32_t error = 0;
    EXPECT_EQ(ReadAll(s, 22, 64, &error), "220 after the ticket\r\n") << chunk;
    EXPECT_EQ(error, 0u);
  }
}

TEST(TlsSocket, PeerClosingEndsTheStreamAfterWhatCameBefore) {
  for (const bool alert : {true, false}) {
    ServerTransport t(Server());
    CLoopbackTls tls;
    CTlsSocket s(t, Context(tls));
    ASSERT_EQ(s.Handshake(), 0u);
    t.toClient += t.server.Seal("221 bye\r\n");
    if (alert) {
      t.toClient += t.server.CloseAlert();
    } else {
      t.closed = true;  // the connection closes without the alert
    }
    uint32_t error = 0;
    EXPECT_EQ(ReadAll(s, 100, 64, &error), "221 bye\r\n");
    EXPECT_EQ(error, 0u);
    char b[8];
    size_t n = 99;
    EXPECT_EQ(s.Receive(b, sizeof(b), &n), 0u);
    EXPECT_EQ(n, 0u);
  }
}

TEST(TlsSocket, CloseSendsTheAlertOnce) {
  ServerTransport t(Server());
  CLoopbackTls tls;
  CTlsSocket s(t, Context(tls));
  ASSERT_EQ(s.Handshake(), 0u);
  s.Close();
  EXPECT_TRUE(t.server.ClientClosed());
  const size_t sends = t.sends.size();
  s.Close();
  EXPECT_EQ(t.sends.size(), sends);
}

TEST(TlsSocket, Failures) {
  // The server refuses the handshake: its alert is the context's error.
  {
    CLoopbackTlsServer::Options o = Server();
    o.refuse = true;
    ServerTransport t(o);
    CLoopbackTls tls;
    CTlsSocket s(t, Context(tls));
    EXPECT_EQ(s.Handshake(), 0x80090326u);  // SEC_E_ILLEGAL_MESSAGE
  }
  // The server goes quiet, or hangs up, during the handshake.
  {
    ServerTransport quiet(Server());
    quiet.server.Feed(std::string(5, '\0'), &quiet.toClient, &quiet.received);  // broken: it answers nothing
    CLoopbackTls tls;
    CTlsSocket q(quiet, Context(tls));
    EXPECT_EQ(q.Handshake(), kNetTimedOut);
    quiet.closed = true;
    CTlsSocket h(quiet, Context(tls));
    EXPECT_EQ(h.Handshake(), kNetConnReset);
  }
  // A damaged record.
  {
    ServerTransport t(Server());
    CLoopbackTls tls;
    CTlsSocket s(t, Context(tls));
    ASSERT_EQ(s.Handshake(), 0u);
    std::string record = t.server.Seal("250 ok\r\n");
    record[6] ^= 1;
    t.toClient += record;
    char b[16];
    size_t n = 0;
    EXPECT_EQ(s.Receive(b, sizeof(b), &n), 0x80090330u);  // SEC_E_DECRYPT_FAILURE
  }
  // A record that never ends is not kept without bound.
  {
    ServerTransport t(Server());
    CLoopbackTls tls;
    CTlsSocket s(t, Context(tls));
    ASSERT_EQ(s.Handshake(), 0u);
    t.toClient += std::string("\x17\x03\x03\xff\xff", 5) + std::string(70000, 'x');
    t.chunk = 4096;
    char b[16];
    size_t n = 0;
    EXPECT_EQ(s.Receive(b, sizeof(b), &n), kTlsIncompleteMessage);
  }
}

}  // namespace
}  // namespace kovan
