// The notification mail: an SMTP client with an optional POP3 login before
// every SMTP connection. One job (servers, account, addresses, subject,
// body) is filled from the mail settings; a hand-off gives its body to the
// mail thread, of which at most one runs, for every recipient of the list.
//
// What waits for a recipient is at most one notification (each one tells
// the whole state, so the latest supersedes those before it) and one Active
// Repair completion notice; they go out in the order they came. What a
// server did not accept waits for its recipient and is tried again after
// 1, 2, 4, 8 and 15 minutes, then every 30 minutes, until it is accepted; a
// new hand-off is tried at once, and so is everything waiting when the mail
// settings change. Every failed attempt writes an error event naming the
// recipient, the server, the step and the server's reply; the first success
// after failures writes an event saying since when mail had failed. What is
// accepted is never sent again. Waiting mail lives in memory only.
//
// Every network step has a time-out (30 s unless set otherwise) and the
// whole dialogue with one recipient a deadline (two minutes unless set
// otherwise); replies are read whole before their code is judged, body
// lines beginning with "." are dot-stuffed, and an address, account or
// password holding CR or LF is never put into a command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/records.h"
#include "service/mail/mail_health.h"
#include "service/mail/mail_platform.h"
#include "service/mail/smtp_security.h"

namespace kovan {

inline constexpr uint32_t kDefaultMailTimeout = 30000;
inline constexpr uint32_t kDefaultDialogueDeadline = 120000;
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
  uint32_t timeoutMs = kDefaultMailTimeout;        // each resolve, connect, send, receive
  ITls* tls = nullptr;                             // for encrypted submission; none: only the plain dialogue
  uint32_t dialogueMs = kDefaultDialogueDeadline;  // the whole dialogue with one recipient
  IMailHealthSink* health = nullptr;               // where the mail thread keeps its health; none: not kept
};

// The wait before the next attempt after `failures` failed ones in a row
// (1 or more): 1, 2, 4, 8, 15, then 30 minutes.
uint32_t MailRetryWait(uint32_t failures);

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
  void ApplySecurity(const SMTPSECURITY& security);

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

  // The number of the latest hand-off of a notification (0: none yet), and
  // a wait, at most timeoutMs, until the first attempt of that hand-off (or
  // of a later one) to every recipient has ended, whatever its result.
  // Returns true when it has; true at once when mail is off.
  uint64_t LastHandOff() const;
  bool WaitAttempted(uint64_t handOff, uint32_t timeoutMs) const;

  // Whether a mail thread is running (it runs while anything waits).
  bool Busy() const;
  // Waits (polling the tick count) until no mail thread runs, at most
  // timeoutMs. Returns true when none runs. For orderly shutdown and tests.
  bool WaitIdle(uint32_t timeoutMs) const;

  const MAILJOB& Job() const { return job_; }

 private:
  struct Outbox;
  struct Taken;
  void HandOff(int kind);
  void SettingsChanged();
  static void RunThread(const std::shared_ptr<Outbox>& outbox, const MailPlatform& platform,
                        std::shared_ptr<Taken> first);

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

// What a message tells besides the job: its Message-ID (without the angle
// brackets), the computer's name after the subject and its DNS name as the
// body's last line. Each is left out when empty.
struct MailMessageExtras {
  std::string messageId;
  std::string computer;
  std::string dnsName;
};
// A new, unique Message-ID and the machine's names from the platform.
MailMessageExtras MailExtrasFor(const MailPlatform& platform);

// The whole message sent after the "354" reply, up to the final CR LF of the
// body: the header lines DATE, From, To, Subject and Content-Type as they
// always were, then MIME-Version, Content-Transfer-Encoding and Message-ID;
// body lines beginning with "." get a second one and every line ends with
// CR LF.
std::string MailMessageText(const MAILJOB& job, const std::string& date, const MailMessageExtras& extras = {});

}  // namespace kovan
