// The notification mail: an SMTP client with an optional POP3 login before
// every SMTP connection. One job (servers, account, addresses, subject,
// body) is filled from the mail settings; a hand-off sends a copy of it on
// the mail thread, of which at most one runs. Hand-offs that arrive while a
// mail is being sent wait for it: the latest notification (each one tells
// the whole state, so it supersedes those before it) and the Active Repair
// completion notice, one of each at most, go out next, in the order they
// came. None is lost and none is mailed twice.
//
// Every network step has a time-out (30 s unless set otherwise), replies are
// read whole before their code is judged, body lines beginning with "." are
// dot-stuffed, and an address, account or password holding CR or LF is
// never put into a command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/records.h"
#include "service/mail/mail_platform.h"
#include "service/mail/smtp_security.h"

namespace kovan {

inline constexpr uint32_t kDefaultMailTimeout = 30000;
inline constexpr size_t kMailBodyChars = 2303;
// The wait after the POP3 login, as the mail settings dialog allows it.
inline constexpr uint32_t kPopWaitMin = 100;
inline constexpr uint32_t kPopWaitMax = 60000;

// The mail job.
struct MAILJOB {
  uint8_t bEnabled = 0;
  char szSmtpServer[256] = {};
  char szFrom[256] = {};
  uint32_t bPopBeforeSmtp = 0;
  char szPop3Server[256] = {};
  char szAccount[256] = {};
  char szPassword[256] = {};
  uint32_t nPop3Port = 110;
  uint32_t nSmtpPort = 25;
  uint32_t dwPopWait = 300;
  char szSubject[256] = {};
  char szTo[256] = {};
  char szBody[kMailBodyChars + 1] = {};
  SMTPSECURITY security;  // encryption and authentication; all off: the plain dialogue
};

// The platform pieces a dialogue uses. They must outlive every mail thread
// (in the service they live as long as the process).
class ITls;
struct MailPlatform {
  INetwork* network = nullptr;
  IClock* clock = nullptr;
  IMailStrings* strings = nullptr;
  uint32_t timeoutMs = kDefaultMailTimeout;  // each resolve, connect, send, receive
  ITls* tls = nullptr;                       // for encrypted submission; none: only the plain dialogue
};

class CMailSender {
 public:
  explicit CMailSender(const MailPlatform& platform);
  ~CMailSender();
  CMailSender(const CMailSender&) = delete;
  CMailSender& operator=(const CMailSender&) = delete;

  // Takes the mail settings (texts bounded by their fields, the To list cut
  // to 255 characters, the POP wait bounded to 100-60000 ms) and sets the
  // subject to string 22.
  void ApplySetting(const SETTINGINFO& setting);

  // Takes the settings of encryption and authentication (smtp_security.h).
  void ApplySecurity(const SMTPSECURITY& security) { job_.security = security; }

  // The hand-off: builds the body (string 23, CR LF, the text; at most 2303
  // characters) and has a copy of the job sent to every recipient on the
  // mail thread. Does not wait for the network.
  void SendNotification(const char* text);

  // The hand-off of the Active Repair completion notice: text is the whole
  // body (at most 2303 characters).
  void SendNotice(const char* text);

  // Sets the body directly, bounded to 2303 characters.
  void SetBody(const char* text);

  // Sends the job's body to every recipient on the caller's thread.
  void SendToAll();

  // One recipient: 0 when the server took the message, 1 when a step failed
  // (or a value was refused), -1 when the socket library did not start.
  int SendOne(const char* recipient);

  // Whether a mail thread is running.
  bool Busy() const;
  // Waits (polling the tick count) until no mail thread runs, at most
  // timeoutMs. Returns true when none runs. For orderly shutdown and tests.
  bool WaitIdle(uint32_t timeoutMs) const;

  const MAILJOB& Job() const { return job_; }

 private:
  enum class Kind { kNotification, kNotice };
  struct Outbox;
  struct Pending {
    Kind kind;
    MAILJOB job;
  };
  void HandOff(Kind kind);
  static void RunThread(const std::shared_ptr<Outbox>& outbox, const MailPlatform& platform, Pending next);

  MailPlatform platform_;
  MAILJOB job_;
  std::shared_ptr<Outbox> outbox_;  // shared with the mail thread, which may outlive the sender
};

// The dialogue functions on a given job, used by CMailSender and its thread.
// MailSendOne fills *report (when given) for encrypted submission: the TLS
// protocol, the AUTH mechanism and the step that failed.
struct SubmissionReport;
void MailSendToAll(const MAILJOB& job, const MailPlatform& platform);
int MailSendOne(const MAILJOB& job, const MailPlatform& platform, const char* recipient,
                SubmissionReport* report = nullptr);

// The recipients of the To list in its order: blanks dropped, split at
// commas, empty ones left out.
std::vector<std::string> MailRecipients(const MAILJOB& job);

// The Date header's value: "Tue, 06 Mar 2007 14:03:09 +0900".
std::string MailDateText(const LocalDateTime& t);

// The whole message sent after the "354" reply, up to the final CR LF of the
// body; body lines beginning with "." get a second one and every line ends
// with CR LF.
std::string MailMessageText(const MAILJOB& job, const std::string& date);

}  // namespace kovan
