// Mail through a modern server: the SMTP dialogue with TLS (STARTTLS, or TLS
// from the first byte) and SMTP authentication, used instead of the plain
// dialogue when the job's SMTPSECURITY asks for more than it.
//
//   connect; [TLS]; greeting 220; EHLO <machine>; [STARTTLS 220; TLS;
//   EHLO <machine>]; [AUTH PLAIN or LOGIN, 235]; then as the plain dialogue:
//   RSET, MAIL FROM, RCPT TO, DATA, the message, ".", QUIT 221
//
// where TLS is the handshake followed by the checks, before one more byte is
// sent: the protocol must be TLS 1.2 or later, and the server's certificate
// must be the one named by its SHA-256 fingerprint when the settings name
// one, or else be trusted by the machine for the server's name. The rules
// that hold whatever the server says:
//   - no fallback to the clear: a server that does not offer STARTTLS, or
//     refuses it, gets nothing more;
//   - no authentication outside TLS: credentials are never sent on a
//     connection in the clear, nor to a server whose certificate failed;
//   - nothing the server sent before the handshake is read as if it came
//     through TLS.
// Replies are read whole, every step has the connection's time-out, and the
// checks of the plain dialogue (no CR or LF in a value, dot-stuffing) hold.
#pragma once

#include <cstdint>
#include <string>

#include "service/mail/mail_sender.h"

namespace kovan {

enum class SubmissionStep {
  kNone,      // the server took the message
  kSettings,  // the settings cannot be used; nothing was connected
  kConnect,
  kGreeting,
  kEhlo,
  kStartTls,  // not offered, refused, or the server spoke ahead of the handshake
  kHandshake,
  kProtocol,     // older than TLS 1.2
  kCertificate,  // not the named certificate, or not trusted for the server's name
  kAuth,         // no mechanism in common, or the credentials were refused
  kPopLogin,     // POP before SMTP: connect, greeting, USER, PASS or QUIT
  kMailFrom,     // RSET or MAIL FROM
  kRcptTo,
  kData,
  kEndOfData,  // the message, or the reply to its final "."
  kPassword,   // the stored password no longer belongs to the server named; it must be entered again
};

// The step's name for events and the companion: "RCPT TO", "AUTH", ...
const char* SubmissionStepName(SubmissionStep step);

// How one submission went: for the tests, and for a test mail that tells
// the operator what was used.
struct SubmissionReport {
  SubmissionStep failed = SubmissionStep::kNone;
  uint32_t error = 0;          // the failed step's error number; 0 for a refusing reply
  uint32_t protocol = 0;       // the TLS protocol negotiated (kTlsProtocol..), 0 without TLS
  const char* mechanism = "";  // "PLAIN" or "LOGIN" once authentication was tried
  // The server's last reply to the failed step: its first line, at most
  // kReportReplyChars characters; empty when none came. Never a 334
  // challenge of the AUTH exchange.
  std::string reply;
};

inline constexpr size_t kReportReplyChars = 200;

// Records a failed step in *report: step, error and the reply as above.
void FailReport(SubmissionReport* report, SubmissionStep step, uint32_t error, const std::string& reply);

// Whether the job's security settings can be used with this platform: they
// were read without fault, authentication comes with TLS, a TLS is there
// when one is needed, and a user is named without CR or LF (nor the password).
bool SubmissionSettingsUsable(const MAILJOB& job, const MailPlatform& platform);

// Sends the job's message to one recipient through the dialogue above, on an
// SMTP connection of its own. True when the server accepted it. The socket
// library must be started.
bool SmtpSubmit(const MAILJOB& job, const MailPlatform& platform, const char* recipient,
                SubmissionReport* report = nullptr);

}  // namespace kovan
