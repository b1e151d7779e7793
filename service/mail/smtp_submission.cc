/*
 * Carries one message to one recipient over a connection of its own. SmtpSubmit resets the report
 * and checks the settings, then a CSubmission on its stack holds the dialogue in Run. Commands go
 * out through Wire and replies come in through reader_; StartTls moves both to TLS once its checks
 * have passed. The step that fails writes itself into the report and ends the dialogue, and the
 * report's error number then decides whether the server still gets a QUIT.
 */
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

// strpbrk has no bound, so the text must be terminated; the caller checks the length of the field
// first.
bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// The machine's name as EHLO wants a domain: letters, digits, "-" and ".";
// "localhost" when the platform gives none that fits.
std::string EhloName(INetwork& network) {
  const std::string name = network.LocalName();
  // One character that does not fit drops the whole name: "nas_01" is announced as "localhost",
  // not as a repaired name.
  bool fits = !name.empty() && name.size() <= 255;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) fits = false;
  }
  return fits ? name : std::string("localhost");
}

// Keeps the job, the platform and the report by reference, so all three must outlive it. tls_
// stays null until a handshake and its checks have passed, and by that alone Wire chooses the way
// out.
class CSubmission {
 public:
  CSubmission(const MAILJOB& job, const MailPlatform& platform, SubmissionReport* report)
      : job_(job), platform_(platform), report_(*report) {}
  // The reader goes first because it refers to a socket; Close then runs while socket_, which the
  // TLS socket works on, is still alive.
  ~CSubmission() {
    reader_.reset();
    if (tls_) tls_->Close();
  }

  // True only after the server's 250 to the final ".". Failures while connecting or starting TLS
  // return directly; the others leave through Quit, which decides whether the server can still be
  // told.
  bool Run(const char* recipient) {
    const SMTPSECURITY& security = job_.security;
    if (const uint32_t e = platform_.network->Connect(job_.szSmtpServer, static_cast<uint16_t>(job_.nSmtpPort & 0xFFFF),
                                                      platform_.timeoutMs, &socket_);
        e != 0) {
      return Fail(SubmissionStep::kConnect, e);
    }
    reader_ = std::make_unique<CReplyReader>(*socket_, CReplyReader::Kind::kSmtp);
    // With implicit TLS the greeting itself comes inside TLS, so the handshake must precede the
    // first Read. A failure does not go through Quit: without tls_ a QUIT would go in the clear.
    if (security.dwSecurity == kSmtpSecurityImplicitTls && !StartTls()) return false;
    if (!Read(SubmissionStep::kGreeting, "220")) return Quit(false);

    const std::string ehlo = "EHLO " + EhloName(*platform_.network) + "\r\n";
    std::string offer;
    if (!Command(SubmissionStep::kEhlo, ehlo, "250", &offer)) return Quit(false);
    if (security.dwSecurity == kSmtpSecurityStartTls) {
      if (!ParseEhloReply(offer).startTls) {
        // Error 0 marks a refusal and not a broken connection, so Quit still says QUIT. The text
        // in brackets takes the place of a server's reply in the report.
        Fail(SubmissionStep::kStartTls, 0, "(STARTTLS not offered)");
        return Quit(false);
      }
      if (!Command(SubmissionStep::kStartTls, "STARTTLS\r\n", "220")) return Quit(false);
      // Whatever came after the 220 was sent in the clear, and would be read
      // as the first replies inside TLS.
      if (reader_->Pending() != 0) return Fail(SubmissionStep::kStartTls, 0);
      if (!StartTls()) return false;
      // What the server offered in the clear no longer counts.
      if (!Command(SubmissionStep::kEhlo, ehlo, "250", &offer)) return Quit(false);
    }
    // After STARTTLS the second EHLO has overwritten offer, so the mechanism and BODY=8BITMIME
    // both follow from what was said inside TLS.
    const SmtpCapabilities caps = ParseEhloReply(offer);
    if (security.dwAuth != 0 && !Authenticate(caps)) return Quit(false);

    const std::string message = MailMessageText(job_, MailDateText(platform_.clock->Now()), MailExtrasFor(platform_));
    const std::string body = caps.eightBitMime ? " BODY=8BITMIME" : "";
    // The chain stops at the first failure: a 550 to RCPT TO leaves kRcptTo in the report and DATA
    // unsent. No reply is read between the message and the ".", as the server answers only the
    // latter; the message must end in CR LF for that dot to stand on a line of its own.
    if (!(Command(SubmissionStep::kMailFrom, "RSET\r\n", "250") &&
          Command(SubmissionStep::kMailFrom, std::string("MAIL FROM: <") + job_.szFrom + ">" + body + "\r\n", "250") &&
          Command(SubmissionStep::kRcptTo, std::string("RCPT TO: <") + recipient + ">\r\n", "250") &&
          Command(SubmissionStep::kData, "DATA\r\n", "354") && Send(SubmissionStep::kEndOfData, message) &&
          Command(SubmissionStep::kEndOfData, ".\r\n", "250"))) {
      return Quit(false);
    }
    // The server has taken the message: what QUIT gets back changes nothing,
    // and a retry would deliver it twice.
    Command(SubmissionStep::kNone, "QUIT\r\n", "221");
    // The QUIT exchange may have recorded a failure, so the outcome is set back to success;
    // protocol and mechanism stay for the caller.
    report_.failed = SubmissionStep::kNone;
    report_.error = 0;
    report_.reply.clear();
    return true;
  }

 private:
  // Returns false in every case, so that a step can record its failure and end in one statement.
  bool Fail(SubmissionStep step, uint32_t error, const std::string& reply = std::string()) {
    FailReport(&report_, step, error, reply);
    return false;
  }

  // After a refusing reply the connection still stands: the server is told
  // that the client goes.
  bool Quit(bool result) {
    // A non-zero error comes from a failed call or check, and then nothing more is sent. The
    // result of this Send is dropped because the report already holds the reason.
    if (report_.error == 0 && socket_) {
      const std::string quit = "QUIT\r\n";
      Wire().Send(quit.data(), quit.size());
    }
    return result;
  }

  // Looked up at every send, so commands after StartTls take the TLS socket without their callers
  // having to choose.
  ISocket& Wire() { return tls_ ? static_cast<ISocket&>(*tls_) : *socket_; }

  // A failed read is reported with its number and no text, a wrong code with error 0 and the
  // reply's text; Quit depends on that difference. *reply is written only on success.
  bool Read(SubmissionStep step, const char* code, std::string* reply = nullptr) {
    std::string text;
    if (const uint32_t e = reader_->Read(&text); e != 0) return Fail(step, e);
    if (!ReplyIs(text, code)) return Fail(step, 0, text);
    if (reply != nullptr) *reply = std::move(text);
    return true;
  }

  bool Send(SubmissionStep step, const std::string& data) {
    if (const uint32_t e = Wire().Send(data.data(), data.size()); e != 0) return Fail(step, e);
    return true;
  }

  // Waits for the reply before the next command can go, even when the server offers PIPELINING.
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
    // Held in a local until the checks are done: an early return destroys it and leaves tls_ and
    // reader_ as they were.
    auto tls = std::make_unique<CTlsSocket>(*socket_, std::move(context));
    if (const uint32_t e = tls->Handshake(); e != 0) return Fail(SubmissionStep::kHandshake, e);
    ITlsContext& c = tls->Context();
    // Stored before the check, so that the report of a protocol that is too old still says which
    // one it was.
    report_.protocol = c.Protocol();
    if (report_.protocol != kTlsProtocol12 && report_.protocol != kTlsProtocol13) {
      return Fail(SubmissionStep::kProtocol, kTlsProtocolTooOld);
    }
    const SMTPSECURITY& security = job_.security;
    // A named fingerprint replaces the machine's own check and does not add to it: VerifyServer is
    // not called, so an internal relay may have a self-signed certificate or one for another name.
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
    // The old reader is bound to the bare connection and would take TLS records for replies. tls_
    // has to be set first, since the new reader refers to it.
    reader_ = std::make_unique<CReplyReader>(*tls_, CReplyReader::Kind::kSmtp);
    return true;
  }

  // Reached only inside TLS: SubmissionSettingsUsable refuses authentication without encryption,
  // and Run has returned if StartTls failed. PLAIN comes first, needing one exchange where LOGIN
  // needs three; a refused PLAIN is not tried again as LOGIN.
  bool Authenticate(const SmtpCapabilities& offer) {
    const std::string user = job_.security.szUser;
    const std::string password = job_.security.szPassword;
    const SubmissionStep a = SubmissionStep::kAuth;
    if (offer.authPlain) {
      // Set before the command, so that the report names the mechanism even when the server
      // refuses it.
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

const char* SubmissionStepName(SubmissionStep step) {
  // Without a default case a compiler can warn about a step that has no name; the return after the
  // switch serves values outside the enumeration.
  switch (step) {
    case SubmissionStep::kNone:
      return "";
    case SubmissionStep::kSettings:
      return "the security settings";
    case SubmissionStep::kConnect:
      return "connect";
    case SubmissionStep::kGreeting:
      return "greeting";
    case SubmissionStep::kEhlo:
      return "EHLO/HELO";
    case SubmissionStep::kStartTls:
      return "STARTTLS";
    case SubmissionStep::kHandshake:
      return "TLS handshake";
    case SubmissionStep::kProtocol:
      return "TLS protocol (older than TLS 1.2)";
    case SubmissionStep::kCertificate:
      return "certificate check";
    case SubmissionStep::kAuth:
      return "AUTH";
    case SubmissionStep::kPopLogin:
      return "POP3 login";
    case SubmissionStep::kMailFrom:
      return "MAIL FROM";
    case SubmissionStep::kRcptTo:
      return "RCPT TO";
    case SubmissionStep::kData:
      return "DATA";
    case SubmissionStep::kEndOfData:
      return "end of data";
    case SubmissionStep::kPassword:
      return "password";
  }
  return "";
}

void FailReport(SubmissionReport* report, SubmissionStep step, uint32_t error, const std::string& reply) {
  report->failed = step;
  report->error = error;
  // The first line only, and never a challenge of the AUTH exchange: what it
  // encodes is not the operator's to read in an event.
  std::string line = reply.substr(0, reply.find_first_of("\r\n"));
  if (step == SubmissionStep::kAuth && ReplyIs(line, "334")) line.clear();
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  }
  if (line.size() > kReportReplyChars) line.resize(kReportReplyChars);
  report->reply = std::move(line);
}

bool SubmissionSettingsUsable(const MAILJOB& job, const MailPlatform& platform) {
  const SMTPSECURITY& s = job.security;
  if (s.bUsable == 0 || s.dwSecurity > kSmtpSecurityImplicitTls || s.dwAuth > 1) return false;
  if (s.dwAuth != 0 && s.dwSecurity == kSmtpSecurityNone) return false;  // never in the clear
  if (s.dwSecurity != kSmtpSecurityNone && platform.tls == nullptr) return false;
  if (s.dwAuth != 0) {
    // A length equal to the field's size means that no terminator was found: 255 characters pass,
    // 256 do not. This has to come before HasLineBreak, which reads up to the terminator. An empty
    // password is accepted, an empty user is not.
    const size_t user = strnlen(s.szUser, sizeof(s.szUser));
    const size_t password = strnlen(s.szPassword, sizeof(s.szPassword));
    if (user == 0 || user == sizeof(s.szUser) || password == sizeof(s.szPassword)) return false;
    if (HasLineBreak(s.szUser) || HasLineBreak(s.szPassword)) return false;
  }
  return true;
}

bool SmtpSubmit(const MAILJOB& job, const MailPlatform& platform, const char* recipient, SubmissionReport* report) {
  SubmissionReport local;
  // With a null report the local one takes its place, so the code below needs no check. The reset
  // keeps values of an earlier submission out of this one.
  SubmissionReport& r = report != nullptr ? *report : local;
  r = SubmissionReport{};
  if (!SubmissionSettingsUsable(job, platform)) {
    FailReport(&r, SubmissionStep::kSettings, kErrorInvalidData, std::string());
    return false;
  }
  CSubmission submission(job, platform, &r);
  return submission.Run(recipient);
}

}  // namespace kovan
