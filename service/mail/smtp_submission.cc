#include "service/mail/smtp_submission.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/win_errors.h"
#include "service/mail/mail_reply.h"
#include "service/mail/mail_tls.h"
#include "service/mail/smtp_auth.h"
#include "service/mail/smtp_capabilities.h"
#include "service/mail/tls_socket.h"

namespace kovan {
namespace {

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// The machine's name as EHLO wants a domain: letters, digits, "-" and ".";
// "localhost" when the platform gives none that fits.
std::string EhloName(INetwork& network) {
  const std::string name = network.LocalName();
  bool fits = !name.empty() && name.size() <= 255;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) fits = false;
  }
  return fits ? name : std::string("localhost");
}

class CSubmission {
 public:
  CSubmission(const MAILJOB& job, const MailPlatform& platform, SubmissionReport* report)
      : job_(job), platform_(platform), report_(*report) {}
  ~CSubmission() {
    reader_.reset();
    if (tls_) tls_->Close();
  }

  bool Run(const char* recipient) {
    const SMTPSECURITY& security = job_.security;
    if (const uint32_t e = platform_.network->Connect(job_.szSmtpServer, static_cast<uint16_t>(job_.nSmtpPort & 0xFFFF),
                                                      platform_.timeoutMs, &socket_);
        e != 0) {
      return Fail(SubmissionStep::kConnect, e);
    }
    reader_ = std::make_unique<CReplyReader>(*socket_, CReplyReader::Kind::kSmtp);
    if (security.dwSecurity == kSmtpSecurityImplicitTls && !StartTls()) return false;
    if (!Read(SubmissionStep::kGreeting, "220")) return false;

    const std::string ehlo = "EHLO " + EhloName(*platform_.network) + "\r\n";
    std::string offer;
    if (!Command(SubmissionStep::kEhlo, ehlo, "250", &offer)) return false;
    if (security.dwSecurity == kSmtpSecurityStartTls) {
      if (!ParseEhloReply(offer).startTls) return Fail(SubmissionStep::kStartTls, 0);
      if (!Command(SubmissionStep::kStartTls, "STARTTLS\r\n", "220")) return false;
      // Whatever came after the 220 was sent in the clear, and would be read
      // as the first replies inside TLS.
      if (reader_->Pending() != 0) return Fail(SubmissionStep::kStartTls, 0);
      if (!StartTls()) return false;
      // What the server offered in the clear no longer counts.
      if (!Command(SubmissionStep::kEhlo, ehlo, "250", &offer)) return false;
    }
    if (security.dwAuth != 0 && !Authenticate(ParseEhloReply(offer))) return false;

    const std::string message = MailMessageText(job_, MailDateText(platform_.clock->Now()));
    const SubmissionStep m = SubmissionStep::kMessage;
    if (!(Command(m, "RSET\r\n", "250") && Command(m, std::string("MAIL FROM: <") + job_.szFrom + ">\r\n", "250") &&
          Command(m, std::string("RCPT TO: <") + recipient + ">\r\n", "250") && Command(m, "DATA\r\n", "354") &&
          Send(m, message) && Command(m, ".\r\n", "250") && Command(m, "QUIT\r\n", "221"))) {
      return false;
    }
    report_.failed = SubmissionStep::kNone;
    report_.error = 0;
    return true;
  }

 private:
  bool Fail(SubmissionStep step, uint32_t error) {
    report_.failed = step;
    report_.error = error;
    return false;
  }

  ISocket& Wire() { return tls_ ? static_cast<ISocket&>(*tls_) : *socket_; }

  bool Read(SubmissionStep step, const char* code, std::string* reply = nullptr) {
    std::string text;
    if (const uint32_t e = reader_->Read(&text); e != 0) return Fail(step, e);
    if (!ReplyIs(text, code)) return Fail(step, 0);
    if (reply != nullptr) *reply = std::move(text);
    return true;
  }

  bool Send(SubmissionStep step, const std::string& data) {
    if (const uint32_t e = Wire().Send(data.data(), data.size()); e != 0) return Fail(step, e);
    return true;
  }

  bool Command(SubmissionStep step, const std::string& command, const char* code, std::string* reply = nullptr) {
    return Send(step, command) && Read(step, code, reply);
  }

  // The handshake on the connection, then the checks; only when both pass
  // do the replies come through TLS.
  bool StartTls() {
    TlsContextPtr context;
    if (const uint32_t e = platform_.tls->CreateContext(job_.szSmtpServer, &context); e != 0) {
      return Fail(SubmissionStep::kHandshake, e);
    }
    auto tls = std::make_unique<CTlsSocket>(*socket_, std::move(context));
    if (const uint32_t e = tls->Handshake(); e != 0) return Fail(SubmissionStep::kHandshake, e);
    ITlsContext& c = tls->Context();
    report_.protocol = c.Protocol();
    if (report_.protocol != kTlsProtocol12 && report_.protocol != kTlsProtocol13) {
      return Fail(SubmissionStep::kProtocol, kTlsProtocolTooOld);
    }
    const SMTPSECURITY& security = job_.security;
    if (security.bHasCertSha256 != 0) {
      uint8_t digest[32] = {};
      if (const uint32_t e = c.CertificateSha256(digest); e != 0) return Fail(SubmissionStep::kCertificate, e);
      if (std::memcmp(digest, security.abCertSha256, sizeof(digest)) != 0) {
        return Fail(SubmissionStep::kCertificate, kTlsCertNotNamed);
      }
    } else if (const uint32_t e = c.VerifyServer(job_.szSmtpServer); e != 0) {
      return Fail(SubmissionStep::kCertificate, e);
    }
    tls_ = std::move(tls);
    reader_ = std::make_unique<CReplyReader>(*tls_, CReplyReader::Kind::kSmtp);
    return true;
  }

  bool Authenticate(const SmtpCapabilities& offer) {
    const std::string user = job_.security.szUser;
    const std::string password = job_.security.szPassword;
    const SubmissionStep a = SubmissionStep::kAuth;
    if (offer.authPlain) {
      report_.mechanism = "PLAIN";
      return Command(a, AuthPlainCommand(user, password), "235");
    }
    if (offer.authLogin) {
      report_.mechanism = "LOGIN";
      return Command(a, "AUTH LOGIN\r\n", "334") && Command(a, AuthLoginAnswer(user), "334") &&
             Command(a, AuthLoginAnswer(password), "235");
    }
    return Fail(a, 0);
  }

  const MAILJOB& job_;
  const MailPlatform& platform_;
  SubmissionReport& report_;
  // Destroyed in reverse: the reader before the TLS socket before the
  // connection they read from.
  SocketPtr socket_;
  std::unique_ptr<CTlsSocket> tls_;
  std::unique_ptr<CReplyReader> reader_;
};

}  // namespace

bool SubmissionSettingsUsable(const MAILJOB& job, const MailPlatform& platform) {
  const SMTPSECURITY& s = job.security;
  if (s.bUsable == 0 || s.dwSecurity > kSmtpSecurityImplicitTls || s.dwAuth > 1) return false;
  if (s.dwAuth != 0 && s.dwSecurity == kSmtpSecurityNone) return false;  // never in the clear
  if (s.dwSecurity != kSmtpSecurityNone && platform.tls == nullptr) return false;
  if (s.dwAuth != 0) {
    const size_t user = strnlen(s.szUser, sizeof(s.szUser));
    const size_t password = strnlen(s.szPassword, sizeof(s.szPassword));
    if (user == 0 || user == sizeof(s.szUser) || password == sizeof(s.szPassword)) return false;
    if (HasLineBreak(s.szUser) || HasLineBreak(s.szPassword)) return false;
  }
  return true;
}

bool SmtpSubmit(const MAILJOB& job, const MailPlatform& platform, const char* recipient, SubmissionReport* report) {
  SubmissionReport local;
  SubmissionReport& r = report != nullptr ? *report : local;
  r = SubmissionReport{};
  if (!SubmissionSettingsUsable(job, platform)) {
    r.failed = SubmissionStep::kSettings;
    r.error = kErrorInvalidData;
    return false;
  }
  CSubmission submission(job, platform, &r);
  return submission.Run(recipient);
}

}  // namespace kovan
