/*
 * Sends a test mail to each recipient in the stored mail settings and tells for each whether it
 * was accepted. The settings are loaded first, with the reports of the loading code diverted to
 * the error output. Then a sender prepares the job, and each recipient gets a separate delivery
 * over a platform whose network and TLS are wrapped by a transcript, which also supplies the
 * failed command and the server's reply. The result is 0 if all were accepted, 1 if at least one
 * failed, and 3 if the settings allow no attempt.
 */
#include "companion/test_mail.h"

#include "common/report.h"
#include "common/service_message_ids.h"
#include "companion/companion.h"
#include "companion/mail_transcript.h"
#include "service/mail/smtp_submission.h"
#include "service/settings/settings_store.h"
#include "service/settings/smtp_settings.h"

namespace kovan::ctl {
namespace {

// The settings store reports what it cannot read as the service would
// report it in its event log; here those reports go to standard error.
class CErrorLines : public IEventSink {
 public:
  // Keeps a reference to the caller's function, which must outlive this object.
  explicit CErrorLines(const std::function<void(const std::string&)>& err) : err_(err) {}
  void WriteEvent(uint16_t, uint32_t, const std::vector<std::string>& strings) override {
    for (const std::string& s : strings) err_("testmail: " + s + "\n");
    ++count_;
  }
  unsigned Count() const { return count_; }

 private:
  const std::function<void(const std::string&)>& err_;
  unsigned count_ = 0;
};

// The step's name; a step of the message itself the transcript tells better.
const char* StepName(SubmissionStep step) { return SubmissionStepName(step); }

}  // namespace

int SendTestMail(IRegistry& registry, const MailPlatform& platform, const std::function<void(const std::string&)>& out,
                 const std::function<void(const std::string&)>& err) {
  CTableMessageSource messages(ServiceMessageTable());
  CErrorLines lines(err);
  // The new reporting points to two locals of this function, so the previous one must be back in
  // place before any return.
  const Reporting previous = SetReporting(Reporting{&messages, &lines, nullptr});
  SETTINGINFO setting{};
  SMTPSECURITY security;
  CSettingsStore store(registry);
  // Both parts are loaded before either result is tested, so one run reports the problems of both.
  const bool complete = store.LoadMailSetting(&setting) == 1;
  const bool secure = LoadSmtpSecurity(registry, MSG_RUN_ERROR, &security);
  SetReporting(previous);
  if (!complete || !secure) {
    err("testmail: the mail settings under HKLM\\" + std::string(kRegistryKey) + " cannot be used\n");
    return 3;
  }
  // A stored value of 0x100 therefore counts as switched off, since its low byte is 0.
  if ((setting.enable_mail & 0xFF) == 0) {  // the service's rule: the low byte
    out("Note: mail notifications are switched off in the settings; this test mail goes out anyway.\n");
  }
  // Changes the local copy only, and after the test above, which needs the stored value.
  setting.enable_mail = 1;

  CMailTranscript transcript([&out](const std::string& line) { out(line + "\n"); });
  // Works on a copy, so the caller's platform keeps its own network and TLS.
  MailPlatform traced = platform;
  traced.network = &transcript.Network(*platform.network);
  traced.tls = transcript.Tls(platform.tls);
  CMailSender sender(traced);
  sender.ApplySetting(setting);
  sender.ApplySecurity(security);
  const MAILJOB& job = sender.Job();
  if (job.szSmtpServer[0] == '\0') {
    err("testmail: no SMTP server in the settings (\"SmtpSrv\")\n");
    return 3;
  }
  const std::vector<std::string> recipients = MailRecipients(job);
  if (recipients.empty()) {
    err("testmail: no recipient in the settings (\"ToAddr\")\n");
    return 3;
  }
  std::string body = std::string(kTestMailLine) + "\r\nIt was sent by " + CompanionName() + " with the settings of " +
                     kServiceName + ", the same way as the service sends its notifications.";
  sender.SetBody(body.c_str());

  static const char* const kSecurity[] = {"none", "STARTTLS", "TLS from connect"};
  // The port is the low 16 bits of the stored number: 65561 gives 25. The test against 3 keeps an
  // unknown security value from reading past the table and shows "?".
  out("Server " + std::string(job.szSmtpServer) + ":" + std::to_string(job.nSmtpPort & 0xFFFF) + ", security " +
      (security.dwSecurity < 3 ? kSecurity[security.dwSecurity] : "?") + ", authentication " +
      (security.dwAuth != 0 ? "on" : "off") +
      (job.bPopBeforeSmtp
           ? ", POP before SMTP " + std::string(job.szPop3Server) + ":" + std::to_string(job.nPop3Port & 0xFFFF)
           : std::string()) +
      "\n");
  unsigned failed = 0;
  // A failure does not end the loop; the remaining recipients still get their attempt.
  for (const std::string& recipient : recipients) {
    out("\nTo " + recipient + ":\n");
    SubmissionReport report;
    transcript.Begin();
    const int result = MailSendOne(job, traced, recipient.c_str(), &report);
    std::string used;
    // Stays empty if the settings ask for no security; otherwise it tells what was really used,
    // e.g. ", no TLS, AUTH none".
    if (SmtpSecurityWanted(security)) {
      used = ", " + (report.protocol != 0 ? TlsProtocolName(report.protocol) : std::string("no TLS")) + ", AUTH " +
             (report.mechanism[0] != '\0' ? report.mechanism : "none");
    }
    if (result == 0) {
      out("Result: " + recipient + " accepted" + used + "\n");
      continue;
    }
    ++failed;
    std::string step = StepName(report.failed);
    // A step without a name of its own is told by the last command in the transcript.
    if (step.empty()) step = transcript.LastCommand();
    std::string reply = transcript.LastReply();
    out("Result: " + recipient + " FAILED at " + step + (reply.empty() ? std::string() : " (" + reply + ")") + used +
        "\n");
  }
  // failed grows at most once per recipient, so the difference cannot wrap: one failure among
  // three gives "2 of 3" and the return value 1.
  out("\n" + std::to_string(recipients.size() - failed) + " of " + std::to_string(recipients.size()) +
      " recipients accepted\n");
  return failed == 0 ? 0 : 1;
}

}  // namespace kovan::ctl
