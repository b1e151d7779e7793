// SMTP and POP3 servers that answer with any bytes, cut at any points, go
// silent or hang up: through the mail dialogue of one recipient (POP3 login
// before SMTP, the plain SMTP dialogue, or the submission dialogue with
// STARTTLS, TLS from the first byte and authentication), on a scripted
// network whose every receive has its time-out.
//
// The input: one byte of job options, then the script. Each connect takes
// one byte (bit 0 refuses it); each receive takes one byte: 0 the time-out
// runs out, 1 the server hangs up, n > 1 the next n - 1 bytes arrive (fewer
// when the script ends). Once the script has ended every receive times out,
// so each dialogue must end. After the TLS handshake the bytes are records of
// a clear record layer (a length byte, then the text; length 0 is the
// closing alert), so the replies that come through TLS are fuzzed the same.
// What must hold: the dialogue ends, what the client sends is CR LF lines,
// and the sanitizers stay quiet.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/platform/clock_fake.h"
#include "fuzz/fuzz_support.h"
#include "service/mail/mail_platform.h"
#include "service/mail/mail_sender.h"
#include "service/mail/mail_tls.h"

namespace kovan::fuzz {
namespace {

using testing::CFakeClock;

constexpr int kMaxReceives = 200000;

struct Script {
  CFuzzInput& in;
  CFakeClock& clock;
  int receives = 0;
  std::string sent;
};

class CScriptedSocket : public ISocket {
 public:
  CScriptedSocket(Script& script, uint32_t timeoutMs) : script_(script), timeoutMs_(timeoutMs) {}
  uint32_t Send(const char* data, size_t length) override {
    script_.sent.append(data, length);
    return 0;
  }
  uint32_t Receive(char* buffer, size_t capacity, size_t* received) override {
    FUZZ_CHECK(++script_.receives < kMaxReceives);
    FUZZ_CHECK(capacity != 0);
    *received = 0;
    const uint8_t how = script_.in.Byte();  // 0 once the script has ended
    if (how == 0) {
      script_.clock.Advance(timeoutMs_);
      return kNetTimedOut;
    }
    if (how == 1) return 0;
    size_t n = how - 1u;
    if (n > capacity) n = capacity;
    *received = script_.in.Fill(buffer, n);
    if (*received == 0) {
      script_.clock.Advance(timeoutMs_);
      return kNetTimedOut;
    }
    return 0;
  }

 private:
  Script& script_;
  uint32_t timeoutMs_;
};

class CScriptedNetwork : public INetwork {
 public:
  explicit CScriptedNetwork(Script& script) : script_(script) {}
  uint32_t Startup() override { return 0; }
  void Cleanup() override {}
  uint32_t Connect(const char* host, uint16_t port, uint32_t timeoutMs, SocketPtr* socket) override {
    FUZZ_CHECK(host != nullptr && timeoutMs != 0);
    if ((script_.in.Byte() & 1) != 0) return kNetConnRefused;
    *socket = std::make_unique<CScriptedSocket>(script_, timeoutMs);
    return 0;
  }
  std::string LocalName() override { return "monitor.example"; }

 private:
  Script& script_;
};

// A record layer without cryptography: the handshake ends at once, a record
// is a length byte and that many bytes of text.
class CClearContext : public ITlsContext {
 public:
  explicit CClearContext(uint8_t options) : options_(options) {}
  TlsStep Handshake(const char*, size_t, size_t* consumed, std::string*, uint32_t* error) override {
    *consumed = 0;
    if ((options_ & 0x01) != 0) {
      *error = 0x80090308;  // SEC_E_INVALID_TOKEN
      return TlsStep::kFailed;
    }
    return TlsStep::kDone;
  }
  size_t MaxRecordPlain() override { return 255; }
  uint32_t Encrypt(const char* plain, size_t length, std::string* record) override {
    FUZZ_CHECK(length <= 255);
    record->push_back(static_cast<char>(length));
    record->append(plain, length);
    return 0;
  }
  TlsStep Decrypt(char* data, size_t length, size_t* consumed, std::string* plain, uint32_t*) override {
    *consumed = 0;
    if (length == 0) return TlsStep::kIncomplete;
    const size_t n = static_cast<uint8_t>(data[0]);
    if (n == 0) {
      *consumed = 1;
      return TlsStep::kClosed;
    }
    if (n == 0xFF) {
      *consumed = 1;
      return TlsStep::kRenegotiate;
    }
    if (length < 1 + n) return TlsStep::kIncomplete;
    plain->append(data + 1, n);
    *consumed = 1 + n;
    return TlsStep::kDone;
  }
  std::string CloseNotify() override { return std::string(1, '\0'); }
  uint32_t Protocol() override { return (options_ & 0x02) != 0 ? kTlsProtocol11 : kTlsProtocol12; }
  uint32_t VerifyServer(const char*) override { return (options_ & 0x04) != 0 ? kTlsCertUntrustedRoot : 0; }
  uint32_t CertificateSha256(uint8_t (&digest)[32]) override {
    std::memset(digest, 0x5A, sizeof digest);
    return 0;
  }

 private:
  uint8_t options_;
};

class CClearTls : public ITls {
 public:
  explicit CClearTls(uint8_t options) : options_(options) {}
  uint32_t CreateContext(const char* serverName, TlsContextPtr* context) override {
    FUZZ_CHECK(serverName != nullptr);
    *context = std::make_unique<CClearContext>(options_);
    return 0;
  }

 private:
  uint8_t options_;
};

// Every CR is followed by LF and every LF follows a CR (the clear part of
// the stream; after a handshake the records carry the same lines).
void CheckLines(const std::string& sent) {
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '\r') FUZZ_CHECK(i + 1 < sent.size() && sent[i + 1] == '\n');
    if (sent[i] == '\n') FUZZ_CHECK(i > 0 && sent[i - 1] == '\r');
  }
}

}  // namespace
}  // namespace kovan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kovan;
  using namespace kovan::fuzz;
  CFuzzInput in(data, size);
  const uint8_t options = in.Byte();
  const uint8_t tlsOptions = in.Byte();

  MAILJOB job;
  job.bEnabled = 1;
  CopyField(job.szSmtpServer, "smtp.example");
  CopyField(job.szFrom, "monitor@example");
  CopyField(job.szPop3Server, "pop.example");
  CopyField(job.szAccount, "account");
  CopyField(job.szPassword, "secret");
  CopyField(job.szSubject, "NAVLIX notification");
  CopyField(job.szTo, "ops@example,second@example");
  CopyField(job.szBody, "Status changed.\r\n.dot line\r\nlast");
  job.bPopBeforeSmtp = options & 0x01;
  job.dwPopWait = 300;
  job.security.dwSecurity = (options >> 1) & 0x03;  // 3 is out of range
  job.security.dwAuth = (options >> 3) & 0x01;
  CopyField(job.security.szUser, "ops");
  CopyField(job.security.szPassword, "pass word");
  job.security.bHasCertSha256 = (options >> 4) & 0x01;
  std::memset(job.security.abCertSha256, (options & 0x20) != 0 ? 0x5A : 0x11, 32);
  job.security.bUsable = (options & 0x40) != 0 ? 0 : 1;

  // Every sleep passes at once; the tick count wraps during the dialogue.
  CFakeClock clock({2007, 3, 6, 2, 14, 3, 9, 540}, 0xFFFF0000u);
  clock.SetAutoAdvance(true);
  Script script{in, clock, 0, {}};
  CScriptedNetwork network(script);
  CEnglishMailStrings strings;
  CClearTls tls(tlsOptions);
  MailPlatform platform{&network, &clock, &strings, 2000, (options & 0x80) != 0 ? nullptr : &tls};
  const bool secure = job.security.dwSecurity != 0 || job.security.dwAuth != 0;

  const int result = MailSendOne(job, platform, "ops@example");
  FUZZ_CHECK(result == 0 || result == 1);
  if (std::getenv("KOVAN_FUZZ_EVENTS") != nullptr) {
    std::fprintf(stderr, "result %d, sent:\n%s\n", result, script.sent.c_str());
  }
  if (!secure) CheckLines(script.sent);
  return 0;
}
